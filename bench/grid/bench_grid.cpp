// Opens 100,000 rows shaped like the order log into a data grid and times what an operator
// does with them: opening, one filter keystroke, one sort, one grouping; then weighs the rows.
// Every time is set against a bare libpq fetch of the same rows in the same run, so the ratios
// mean the same on a slow machine and a fast one. The opening and the fetch take turns (grid,
// fetch, grid, fetch, ...) so that whatever else the machine does meanwhile hits both alike; their
// medians are compared.
//
// The weight is what the process holds: its resident size (VmRSS) after the first opening minus
// before it, against the rows' values as libpq hands them over as text. The first opening is
// measured, before any fetch of the rows, so that no freed memory of an earlier load is reused.
//
// The cluster: the test run's (WK_PGTEST_STATE), or one of its own in a temporary folder.

#include "PgConnection.h"
#include "PgQuery.h"
#include "DataGrid.h"
#include "GridFilterHeader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr int kRows = 100000;

const char *kCreate = R"(
    create temp table log_bench as
    select g::bigint * 7919 + 100000000 as id_doc,
           timestamp '2025-01-01' + g * interval '5 minutes' as data_confirmare_cmd_c,
           case when g % 10 = 0 then 'Articolul ' || g || ' nu exista in nomenclator' end as err_la_import,
           timestamp '2025-01-01 00:02:00' + g * interval '5 minutes' as data_log,
           date '2025-01-01' + g / 288 as data_creare,
           case when g % 2 = 0 then date '2025-01-02' + g / 288 end as kyv_data_doc,
           case when g % 2 = 0 then 'CMDC' end::varchar(7) as kyv_tip_doc,
           case when g % 2 = 0 then 'KV' || g end::varchar(15) as kyv_nr_doc,
           case when g % 2 = 0 then (array['SC Alfa Distributie SRL', 'Beta Comert SA', 'Gama Impex SRL',
                                           'Delta Trans SRL', 'PFA Popescu Ion'])[1 + g % 5] end::varchar(100) as kyv_partener,
           'EXT-' || (g * 13) as id_doc_extern,
           (array['magazin', 'marketplace', 'telefon'])[1 + g % 3] as sursa_cmd
    from generate_series(1, 100000) g)";

const char *kSelect = "select id_doc, data_confirmare_cmd_c, err_la_import, data_log, data_creare, kyv_data_doc, "
                      "kyv_tip_doc, kyv_nr_doc, kyv_partener, id_doc_extern, sursa_cmd from log_bench order by id_doc desc";

struct Cluster
{
    QString host;
    int port = 0;
    QString admin;
    std::unique_ptr<QTemporaryDir> ownState;   // set when this run started its own cluster

    ~Cluster()
    {
        if (ownState)
            QProcess::execute("bash", {QString(WK_SOURCE_DIR) + "/tests/pg/cluster.sh", "stop", ownState->path()});
    }
};

bool readEnv(const QString &stateDir, Cluster &c)
{
    QFile f(stateDir + "/env");
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QString key = QString::fromUtf8(line.left(eq)), value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
        if (key == "WK_PG_HOST") c.host = value;
        if (key == "WK_PG_PORT") c.port = value.toInt();
        if (key == "WK_PG_ADMIN") c.admin = value;
    }
    return c.port > 0;
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Best of three: the figure least disturbed by whatever else the machine does.
double bestOf(int runs, const std::function<void()> &setup, const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        if (setup)
            setup();
        QElapsedTimer t;
        t.start();
        work();
        QCoreApplication::sendPostedEvents();
        best = std::min(best, msSince(t));
    }
    return best;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// This process's resident size in bytes, from /proc/self/status; 0 where there is none.
qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Gives the heap's free memory back to the system, so that a resident size counts what is held.
void trimHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

int fail(const QString &what)
{
    std::fprintf(stderr, "bench_grid: %s\n", qPrintable(what));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Cluster cluster;
    const QString state = qEnvironmentVariable("WK_PGTEST_STATE");
    if (state.isEmpty() || !readEnv(state, cluster)) {
        cluster.ownState = std::make_unique<QTemporaryDir>();
        const int rc = QProcess::execute("bash", {QString(WK_SOURCE_DIR) + "/tests/pg/cluster.sh", "start",
                                                  cluster.ownState->path(), QString(WK_SOURCE_DIR) + "/sql"});
        if (rc != 0 || !readEnv(cluster.ownState->path(), cluster))
            return fail("no cluster");
    }

    // --- baseline: libpq alone, in its own session (a temporary table lives in one session) ---
    const QByteArray info = QStringLiteral("host=%1 port=%2 user=%3 dbname=postgres sslmode=disable")
                                .arg(cluster.host).arg(cluster.port).arg(cluster.admin).toUtf8();
    PGconn *conn = PQconnectdb(info.constData());
    if (PQstatus(conn) != CONNECTION_OK)
        return fail(PQerrorMessage(conn));
    PQclear(PQexec(conn, kCreate));
    size_t textBytes = 0;
    int fetchedRows = 0;
    auto fetch = [&] {
        PGresult *r = PQexec(conn, kSelect);
        textBytes = 0;
        const int columns = PQnfields(r);
        fetchedRows = PQntuples(r);
        for (int i = 0; i < fetchedRows; ++i)
            for (int c = 0; c < columns; ++c)
                if (!PQgetisnull(r, i, c))
                    textBytes += size_t(PQgetlength(r, i, c));
        PQclear(r);
    };

    // --- the grid ---
    PgConnection connection("bench");
    connection.setServer(cluster.host);
    connection.setPort(cluster.port);
    connection.setUser(cluster.admin);
    connection.setDatabase("postgres");
    connection.setSslMode(PgConnection::SslMode::Disable);
    connection.exec(kCreate);
    PgQuery query(&connection, "dsLogKalvora");
    query.setSql(QString::fromLatin1(kSelect));
    query.setKeyFields({"id_doc"});
    DataGrid grid;
    grid.setColumns({{"id_doc", "idDocKalVora", 110}, {"sursa_cmd", "sursaDoc", 72}, {"id_doc_extern", "sursaIdDoc", 81},
                     {"data_creare", "dataCreare", 90}, {"data_confirmare_cmd_c", "dataConfirmare", 115},
                     {"err_la_import", "errLaImport", 197}, {"kyv_data_doc", "kyvDataDoc", 90},
                     {"kyv_tip_doc", "kyvTipDoc", 90}, {"kyv_nr_doc", "kyvNrDoc", 90},
                     {"kyv_partener", "kyvPartener", 197}, {"data_log", "dataLog", 115}});
    grid.setQuery(&query);
    grid.resize(1281, 435);
    grid.show();
    QCoreApplication::processEvents();

    // Grid, fetch, grid, fetch...: the first opening is also weighed.
    constexpr int kTurns = 5;
    std::vector<double> openTurns, fetchTurns;
    qint64 residentLoad = 0, residentHeld = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        query.close();
        QCoreApplication::processEvents();
        trimHeap();
        const qint64 before = residentBytes();
        QElapsedTimer t;
        t.start();
        query.open();
        QCoreApplication::sendPostedEvents();
        openTurns.push_back(msSince(t));
        if (turn == 0) {
            QCoreApplication::processEvents();
            residentLoad = residentBytes() - before;
            trimHeap();
            residentHeld = residentBytes() - before;
        }
        if (grid.filteredRecordCount() != kRows)
            return fail(QString("the grid shows %1 rows, not %2").arg(grid.filteredRecordCount()).arg(kRows));
        t.start();
        fetch();
        fetchTurns.push_back(msSince(t));
        if (fetchedRows != kRows)
            return fail(QString("libpq fetched %1 rows, not %2").arg(fetchedRows).arg(kRows));
    }
    PQfinish(conn);
    const double openMs = median(openTurns), libpqMs = median(fetchTurns);

    auto type = [&](const QString &field, const QString &text) {
        auto *editor = qobject_cast<QLineEdit *>(grid.filterHeader()->filterEditor(grid.columnIndex(field)));
        editor->setText(text);
    };
    // First keystrokes scan every row; later ones narrow what passed.
    const double keyTextMs = bestOf(3, [&] { grid.clearFilter(); }, [&] { type("kyv_partener", "a"); });
    const int passed = grid.filteredRecordCount();
    const double keyNarrowMs = bestOf(3, [&] { grid.clearFilter(); type("kyv_partener", "a"); }, [&] { type("kyv_partener", "al"); });
    const double keyIdMs = bestOf(3, [&] { grid.clearFilter(); }, [&] { type("id_doc", "1"); });
    const double keyDateMs = bestOf(3, [&] { grid.clearFilter(); }, [&] { type("data_confirmare_cmd_c", "1"); });
    grid.clearFilter();
    if (passed != kRows / 2 / 5 * 4 && passed != kRows / 2)   // every partner but "PFA Popescu Ion" holds an "a"
        std::printf("note: %d rows passed the partner filter\n", passed);

    const double sortTextMs = bestOf(3, [&] { grid.clearSort(); }, [&] { grid.sortBy("kyv_partener", Qt::AscendingOrder); });
    const double sortTimeMs = bestOf(3, [&] { grid.clearSort(); }, [&] { grid.sortBy("data_log", Qt::DescendingOrder); });
    const double sortIdMs = bestOf(3, [&] { grid.clearSort(); }, [&] { grid.sortBy("id_doc", Qt::AscendingOrder); });
    grid.clearSort();

    const double groupMs = bestOf(3, [&] { for (const QString &f : grid.groupFields()) grid.ungroup(f); },
                                  [&] { grid.groupBy("sursa_cmd"); });
    const double group2Ms = bestOf(3, [&] { for (const QString &f : grid.groupFields()) grid.ungroup(f); grid.groupBy("sursa_cmd"); },
                                   [&] { grid.groupBy("kyv_partener"); });
    const double expandMs = bestOf(3, [&] { grid.collapseAll(); }, [&] { grid.expandAll(); });
    const QList<QVariant> ordered = grid.valuesInViewOrder("id_doc");
    if (ordered.size() != kRows)
        return fail("grouped rows lost records");

    // The program's own count of what it reserves: the rows as the query keeps them plus the
    // grid's own lists, in the grouped state; printed beside the resident size for comparison.
    const double perRowText = double(textBytes) / kRows;
    const double perRowQuery = double(query.bytesReserved()) / kRows;
    const double perRowGrid = double(grid.bytesReserved()) / kRows;
    for (const QString &f : grid.groupFields())
        grid.ungroup(f);
    const double perRowGridFlat = double(grid.bytesReserved()) / kRows;

    std::printf("rows: %d, values as text: %.1f bytes a row\n", kRows, perRowText);
    std::printf("libpq fetch (baseline)        %8.1f ms   (median of %d, taking turns with the grid)\n", libpqMs, kTurns);
    std::printf("open into the grid            %8.1f ms   ratio %.2f (median of %d; turns %s)\n", openMs, openMs / libpqMs,
                kTurns, qPrintable([&] {
                    QStringList pairs;
                    for (int i = 0; i < kTurns; ++i)
                        pairs << QString::asprintf("%.0f/%.0f", openTurns[size_t(i)], fetchTurns[size_t(i)]);
                    return pairs.join(QStringLiteral(" "));
                }()));
    std::printf("filter keystroke, text        %8.1f ms   ratio %.3f\n", keyTextMs, keyTextMs / libpqMs);
    std::printf("filter keystroke, narrowing   %8.1f ms   ratio %.3f\n", keyNarrowMs, keyNarrowMs / libpqMs);
    std::printf("filter keystroke, id          %8.1f ms   ratio %.3f\n", keyIdMs, keyIdMs / libpqMs);
    std::printf("filter keystroke, date-time   %8.1f ms   ratio %.3f\n", keyDateMs, keyDateMs / libpqMs);
    std::printf("sort, text                    %8.1f ms   ratio %.3f\n", sortTextMs, sortTextMs / libpqMs);
    std::printf("sort, date-time               %8.1f ms   ratio %.3f\n", sortTimeMs, sortTimeMs / libpqMs);
    std::printf("sort, id                      %8.1f ms   ratio %.3f\n", sortIdMs, sortIdMs / libpqMs);
    std::printf("group, one level              %8.1f ms   ratio %.3f\n", groupMs, groupMs / libpqMs);
    std::printf("group, second level           %8.1f ms   ratio %.3f\n", group2Ms, group2Ms / libpqMs);
    std::printf("expand all groups             %8.1f ms   ratio %.3f\n", expandMs, expandMs / libpqMs);
    const double perRowResident = double(residentLoad) / kRows, perRowHeld = double(residentHeld) / kRows;
    std::printf("memory a row, resident (VmRSS after the first opening minus before): %.1f bytes, %.2f x the text;\n"
                "  with the heap's free memory given back (malloc_trim): %.1f bytes, %.2f x the text\n",
                perRowResident, perRowResident / perRowText, perRowHeld, perRowHeld / perRowText);
    std::printf("  the program's own count: query %.1f + grid %.1f (grouped; %.1f flat) = %.1f bytes, %.2f x the text\n",
                perRowQuery, perRowGrid, perRowGridFlat, perRowQuery + perRowGrid, (perRowQuery + perRowGrid) / perRowText);
    const double worstKey = std::max({keyTextMs, keyNarrowMs, keyIdMs, keyDateMs});
    std::printf("targets: keystroke <= 50 ms: %s (%.1f ms); resident memory <= 2x text: %s\n", worstKey <= 50 ? "met" : "MISSED",
                worstKey, perRowResident <= 2 * perRowText ? "met" : "MISSED");
    return 0;
}
