// The order import screen on order logs of 1,000, 100,000 and 1,000,000 orders spread over two
// years (every tenth imported, with three positions), moved through as an operator moves: the
// event loop turns before every move, so the company connection's idle release runs as it does
// on a workstation. Reported at each size:
//  - details following one move (items and ERP positions), median of 50 moves with the event loop
//    turning; target at most 5 ms and flat in size;
//  - the same through wk-latencyproxy at 20 ms round trip, with the round trips a move costs
//    (counted at the proxy); target at most 25 ms;
//  - server sessions opened during 100 moves 100 ms apart (target at most 1) and during 100 moves
//    spaced beyond the release delay and the activity hold (one each, as disconnected mode means),
//    counted by the server (pg_stat_database.sessions) beside the connection's own count; the
//    delay and the hold are shortened to 100 ms for the second run so that it fits the
//    benchmark's time;
//  - a search of 10 and of 365 days, each to the grid usable (the events the search posted
//    handled), and the memory the 365-day list takes against the rows' values as text: what the
//    process grew by as resident memory (VmRSS) across the search, the event loop turned after it,
//    and what the query's rows and the grid's own lists reserve; target at most 2 s and a resident
//    growth of at most 2x the text at 1,000,000 orders;
//  - beside the 365-day search, its statement read whole through libpq on a connection of its own,
//    the rows held in libpq's form and nothing else done with them (its memory is not told: it
//    reuses what the heap kept from earlier loads).
// The sizes may be given as arguments (bench_orderlog 100000 1000000); every size by default.
// Prints figures and whether the targets are met; exits 1 only when the details show wrong rows.

#include "DialogRecorder.h"
#include "LatencyProxyProcess.h"
#include "KalvoraTestMain.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "DataGrid.h"
#include "DbDateEdit.h"
#include "PgParam.h"
#include "SqlText.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void fill(TestDb &db, int orders)
{
    db.exec(QStringLiteral(R"(
        insert into emitent(emitent) values ('ion');
        insert into partener(partener) values ('Client SRL');
        insert into articol(articol, um) values ('Articol 1', 'buc'), ('Articol 2', 'buc'), ('Transport', 'buc');
        insert into log_kalvora(id_doc, cmd_c_json, data_confirmare_cmd_c, data_log, data_creare, id_doc_extern, sursa_cmd)
        select 9000000000 + n,
               json_build_object('order_id', 9000000000 + n, 'currency', 'RON', 'delivery_price', 15,
                                 'products', json_build_array(
                                     json_build_object('name', 'Produs A ' || n, 'sku', 'SKU-1', 'ean', '5940000000011',
                                                       'quantity', 1 + n % 3, 'price_brutto', 10.5, 'tax_rate', 19),
                                     json_build_object('name', 'Produs B ' || n, 'sku', 'SKU-2', 'ean', '5940000000028',
                                                       'quantity', 2, 'price_brutto', 4.25, 'tax_rate', 9)))::text,
               localtimestamp - (n % 730) * interval '1 day' - (n % 86400) * interval '1 second',
               localtimestamp, current_date - (n % 730), 'WEB-' || n, 'shop'
          from generate_series(1, %1) n;
        insert into doc(data_doc, tip_doc, nr_doc, partener, emitent, id_doc_kalvora)
        select current_date - (n % 730), 'CMDC', 'KV' || n, 'Client SRL', 'ion', 9000000000 + n
          from generate_series(10, %1, 10) n;
        insert into doc_poz(data_doc, tip_doc, nr_doc, scv, articol, cantitate, pret_brut, cota_tva)
        select d.data_doc, d.tip_doc, d.nr_doc, s, case s when 3 then 'Transport' else 'Articol ' || s end, 1, 10, 19
          from doc d, generate_series(1, 3) s;)").arg(orders));
    db.exec("vacuum analyze");
}

// The process's resident memory as the system counts it; 0 where there is no /proc.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures
{
    double followMs = 0, followSlowMs = 0, tripsPerMove = 0, search10Ms = 0, search365Ms = 0;
    double bytesPerRow365 = 0, textPerRow365 = 0;   // the list's memory and the values as text
    double search365ClickMs = 0;                      // the handler alone, before the events it posted
    double residentGrowth365 = 0;                     // bytes the process grew by across the search
    double wholeResultMs = 0;                         // the same rows read whole through libpq
    int listed10 = 0, listed365 = 0;
    qint64 serverSessionsClose = 0, serverSessionsSpaced = 0;
    int clientSessionsClose = 0, clientSessionsSpaced = 0;
    QStringList wrong;   // moves after which the details did not show the current order
};

// The event loop runs for this long, as it does while the operator looks at the screen.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Sessions the server has opened on this database so far; a session that ended has reported
// itself, so the count is read until it stands still.
qint64 serverSessions(const TestDb &db)
{
    auto read = [&] {
        return TestDb::adminScalar(QStringLiteral("postgres"),
                                   QStringLiteral("select sessions from pg_stat_database where datname = '%1'").arg(db.name()))
            .toLongLong();
    };
    qint64 last = read();
    for (int i = 0; i < 20; ++i) {
        idle(150);
        const qint64 now = read();
        if (now == last && i >= 2)
            return now;
        last = now;
    }
    return last;
}

Figures measure(const TestDb &db)
{
    DialogRecorder rec;
    KalvoraProgram program;
    program.createAll();
    PgConnection &con = dmCon->conKyv;
    db.configure(con);
    con.setDisconnectedMode(true);   // as the program runs after the login
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    screen->show();
    Figures f;
    QElapsedTimer t;
    double clickMs = 0;
    auto search = [&](int days) {
        screen->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-days));
        QCoreApplication::processEvents();
        t.start();
        screen->ButtonCauta->click();
        clickMs = t.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
        return t.nsecsElapsed() / 1e6;
    };
    search(10);   // warms the server's caches for both searches alike
    f.search10Ms = search(10);
    f.listed10 = screen->dsLogKalvora.recordCount();
    idle(50);
    const qint64 residentBefore = residentBytes();
    f.search365Ms = search(365);
    f.search365ClickMs = clickMs;
    idle(50);
    f.residentGrowth365 = double(residentBytes() - residentBefore);
    f.listed365 = screen->dsLogKalvora.recordCount();
    {
        // The baseline, measured after the list so that the memory it frees is not in the list's figure.
        PgConnection whole(QStringLiteral("whole"));
        db.configure(whole);
        const QByteArray sql = SqlText::parse(screen->dsLogKalvora.sql()).positional;
        const std::vector<PgParam> since{PgParam::from(QDate::currentDate().addDays(-365), FieldType::Date)};
        whole.exec(sql, since, PgConnection::Statement::Read);   // connects and warms like the search before it
        t.start();
        const PgResult result = whole.exec(sql, since, PgConnection::Statement::Read);
        f.wholeResultMs = t.nsecsElapsed() / 1e6;
        if (result.rows() != f.listed365)
            f.wrong << QStringLiteral("the whole result holds %1 rows").arg(result.rows());
    }
    if (f.listed365 > 0) {
        // The values as libpq hands them over as text, null counting nothing, as bench_grid counts.
        const QString text = QStringLiteral(
            "select sum(coalesce(octet_length(id_doc::text), 0) + coalesce(octet_length(data_confirmare_cmd_c::text), 0)"
            " + coalesce(octet_length(err_la_import::text), 0) + coalesce(octet_length(data_log::text), 0)"
            " + coalesce(octet_length(data_creare::text), 0) + coalesce(octet_length(kyv_data_doc::text), 0)"
            " + coalesce(octet_length(kyv_tip_doc::text), 0) + coalesce(octet_length(kyv_nr_doc::text), 0)"
            " + coalesce(octet_length(kyv_partener::text), 0) + coalesce(octet_length(id_doc_extern::text), 0)"
            " + coalesce(octet_length(sursa_cmd::text), 0)) from view_log_kalvora"
            " where cast(data_confirmare_cmd_c as date) between current_date - 365 and current_date");
        f.textPerRow365 = db.scalar(text).toDouble() / f.listed365;
        f.bytesPerRow365 = double(screen->dsLogKalvora.bytesReserved() + screen->cxGrid1->bytesReserved()) / f.listed365;
    }

    // One move as the operator makes it: the event loop has turned (pauseMs long) before it.
    auto move = [&](int pauseMs) {
        if (pauseMs > 0)
            idle(pauseMs);
        else
            QCoreApplication::processEvents();
        t.start();
        screen->cxGrid1->focusNextRow();
        const double ms = t.nsecsElapsed() / 1e6;
        const qint64 order = screen->dsLogKalvora.fieldValue(QStringLiteral("id_doc")).toLongLong();
        const PgQuery &items = screen->dsLogKalvoraPozitii;
        const bool itemsRight = items.recordCount() == 2
                                && items.value(0, items.fieldIndex(QStringLiteral("order_id"))).toLongLong() == order;
        const bool positionsRight = screen->dsDocPoz.recordCount() == (order % 10 == 0 ? 3 : 0);
        if (!itemsRight || !positionsRight)
            f.wrong << QString::number(order);
        return ms;
    };

    std::vector<double> moves;
    for (int i = 0; i < 60; ++i) {
        const double ms = move(0);
        if (i >= 10)   // the first moves prepare the statements
            moves.push_back(ms);
    }
    f.followMs = median(moves);

    // Sessions: moves 100 ms apart share one; moves spaced beyond the release delay open one each.
    con.releaseNow();
    qint64 serverBefore = serverSessions(db);
    int clientBefore = con.connectCount();
    for (int i = 0; i < 100; ++i)
        move(100);
    con.releaseNow();
    f.serverSessionsClose = serverSessions(db) - serverBefore;
    f.clientSessionsClose = con.connectCount() - clientBefore;

    // The operator's activity holds a session for minutes beyond the release delay: both are
    // shortened, so that what is counted is the release itself.
    con.setReleaseDelay(100);
    con.setActivityHold(100);
    serverBefore = serverSessions(db);
    clientBefore = con.connectCount();
    for (int i = 0; i < 100; ++i)
        move(200);
    con.releaseNow();
    f.serverSessionsSpaced = serverSessions(db) - serverBefore;
    f.clientSessionsSpaced = con.connectCount() - clientBefore;
    con.setReleaseDelay(PgConnection::kDefaultReleaseDelayMs);
    con.setActivityHold(PgConnection::kDefaultActivityHoldMs);

    // 20 ms round trip: 10 ms each way at the proxy.
    const TestCluster &cluster = TestCluster::instance();
    LatencyProxyProcess proxy(qEnvironmentVariable("WK_BIN_DIR") + "/tools/latencyproxy/wk-latencyproxy",
                              cluster.host(), cluster.port(), 10);
    con.setPassword(LatencyProxyProcess::passwordFromPassFile(cluster.value(QStringLiteral("WK_PG_PASSFILE")),
                                                              cluster.port(), cluster.user()));
    con.setPort(proxy.port());
    moves.clear();
    qint64 trips = 0;
    for (int i = 0; i < 40; ++i) {
        proxy.reset();
        const double ms = move(0);
        if (i >= 10) {   // the first moves connect and prepare
            moves.push_back(ms);
            trips += proxy.stats().roundTrips;
        }
    }
    f.followSlowMs = median(moves);
    f.tripsPerMove = double(trips) / double(moves.size());
    con.releaseNow();
    if (!rec.errors.isEmpty())
        std::fprintf(stderr, "errors: %s\n", qPrintable(rec.errors.join(" | ")));
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    KalvoraApplication app(argc, argv);
    std::printf("order log: details following a move with the event loop turning, sessions, searches\n");
    double first = 0;
    bool fast = true, slowFast = true, sessionsRight = true, right = true, bigSearch = false;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        if (const int n = QByteArray(argv[i]).toInt(); n > 0)
            sizes.push_back(n);
    if (sizes.empty())
        sizes = {1000, 100000, 1000000};
    bool bigMeasured = false;
    for (int orders : sizes) {
        TestDb db;
        fill(db, orders);
        const Figures f = measure(db);
        const double textBytes = f.textPerRow365 * f.listed365;
        if (first == 0)
            first = f.followMs;
        std::printf("  %8d orders: follow %.2f ms | at 20 ms round trip %.1f ms, %.2f round trips a move | "
                    "sessions in 100 moves 100 ms apart %lld (connection counted %d), spaced beyond the delay %lld (%d) | "
                    "search 10 days %.1f ms (%d listed) | search 365 days %.1f ms (handler %.1f ms; %d listed), "
                    "resident growth %.1f MB, %.2f x the text (%.1f bytes a row); reserved %.1f bytes a row, %.2f x | "
                    "the same rows read whole through libpq %.1f ms\n",
                    orders, f.followMs, f.followSlowMs, f.tripsPerMove, qlonglong(f.serverSessionsClose),
                    f.clientSessionsClose, qlonglong(f.serverSessionsSpaced), f.clientSessionsSpaced, f.search10Ms,
                    f.listed10, f.search365Ms, f.search365ClickMs, f.listed365, f.residentGrowth365 / 1e6,
                    textBytes > 0 ? f.residentGrowth365 / textBytes : 0.0, f.textPerRow365, f.bytesPerRow365,
                    f.textPerRow365 > 0 ? f.bytesPerRow365 / f.textPerRow365 : 0.0, f.wholeResultMs);
        if (!f.wrong.isEmpty())
            std::printf("  WRONG details after moving to orders %s\n", qPrintable(f.wrong.mid(0, 10).join(", ")));
        std::fflush(stdout);
        fast = fast && f.followMs <= 5.0 && f.followMs <= 2 * first + 1.0;
        slowFast = slowFast && f.followSlowMs <= 25.0;
        sessionsRight = sessionsRight && f.serverSessionsClose <= 1 && f.serverSessionsSpaced == 100;
        right = right && f.wrong.isEmpty();
        bigMeasured = bigMeasured || orders == 1000000;
        if (orders == 1000000)
            bigSearch = f.search365Ms <= 2000 && f.residentGrowth365 <= 2 * textBytes;
    }
    std::printf("  target: follow <= 5 ms and flat: %s\n", fast ? "met" : "MISSED");
    std::printf("  target: follow at 20 ms round trip <= 25 ms: %s\n", slowFast ? "met" : "MISSED");
    std::printf("  target: sessions <= 1 at 100 ms apart, one a move beyond the delay: %s\n", sessionsRight ? "met" : "MISSED");
    if (bigMeasured)
        std::printf("  target: 365-day search at 1,000,000 orders <= 2 s, resident growth <= 2x the text: %s\n",
                    bigSearch ? "met" : "MISSED");
    return right ? 0 : 1;
}
