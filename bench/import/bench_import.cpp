// A bulk import of 2,000 listed orders through the order import screen, against a floor that
// calls o_kalvora_doc_cmd_c_ins 2,000 times on one connection with no GUI, in the same run and
// on identical data. The import function's own time varies from run to run on a busy machine,
// so three rounds alternate which side goes first, each on fresh databases, and the median
// ratio counts. Prints every round and whether the median ratio meets 1.5; fails only on wrong results.

#include "DialogRecorder.h"
#include "ImportableOrders.h"
#include "KalvoraTestMain.h"
#include "TestCluster.h"
#include "app/KalvoraProgram.h"
#include "data/TdmCon.h"
#include "import/TfKalvoraImportCmdC.h"
#include "platform/grid/DbDateEdit.h"

#include <QElapsedTimer>
#include <algorithm>
#include <vector>
#include <QPushButton>
#include <cstdio>
#include <libpq-fe.h>

namespace {

constexpr int kOrders = 2000;
constexpr qint64 kBase = 9300000000;

void prepare(TestDb &db)
{
    db.exec("insert into emitent(emitent) values ('ion');" + ImportableOrders::articlesSql());
    const qint64 start = QDateTime::currentSecsSinceEpoch() - 3 * 86400;
    ImportableOrders::log(db, kBase, kOrders, [start](int n) { return start + n * 60; });
    // A background vacuum starting in the middle of one side's run would time the server, not
    // the program: the tables are vacuumed now and left alone during the run.
    db.exec("vacuum analyze");
    db.exec("do $$ declare t record; begin for t in select tablename from pg_tables where schemaname = 'public' loop "
            "execute format('alter table %I set (autovacuum_enabled = false)', t.tablename); end loop; end $$;");
}

double floorSeconds(const TestDb &db)
{
    const TestCluster &c = TestCluster::instance();
    const QByteArray info = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 sslmode=require")
                                .arg(c.host()).arg(c.port()).arg(db.name(), c.user()).toUtf8();
    PGconn *conn = PQconnectdb(info.constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "floor connect: %s\n", PQerrorMessage(conn));
        std::exit(2);
    }
    QElapsedTimer t;
    t.start();
    for (int n = 0; n < kOrders; ++n) {
        const QByteArray id = QByteArray::number(kBase + n);
        const char *values[2] = {id.constData(), "ion"};
        PGresult *r = PQexecParams(conn, "SELECT * FROM o_kalvora_doc_cmd_c_ins($1::bigint, $2::text)", 2, nullptr,
                                   values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            std::fprintf(stderr, "floor import: %s\n", PQresultErrorMessage(r));
            std::exit(2);
        }
        PQclear(r);
    }
    const double s = t.nsecsElapsed() / 1e9;
    PQfinish(conn);
    return s;
}

double screenSeconds(const TestDb &db)
{
    DialogRecorder rec;
    KalvoraProgram program;
    program.createAll();
    db.configure(dmCon->conKyv);
    dmCon->glUser = QStringLiteral("ion");
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    screen->show();
    screen->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-5));
    screen->ButtonCauta->click();
    if (screen->dsLogKalvora.recordCount() != kOrders) {
        std::fprintf(stderr, "the list shows %d orders\n", screen->dsLogKalvora.recordCount());
        std::exit(2);
    }
    QElapsedTimer t;
    t.start();
    screen->ButtonImportaToateCmd->click();
    const double s = t.nsecsElapsed() / 1e9;
    if (!rec.errors.isEmpty()) {
        std::fprintf(stderr, "errors: %s\n", qPrintable(rec.errors.join(" | ")));
        std::exit(2);
    }
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    KalvoraApplication app(argc, argv);
    std::printf("bulk import of %d orders, screen against floor\n", kOrders);
    std::vector<double> ratios;
    for (int round = 0; round < 3; ++round) {
        TestDb floorDb, screenDb;
        prepare(floorDb);
        prepare(screenDb);
        double floor = 0, ours = 0;
        if (round % 2 == 0) {
            floor = floorSeconds(floorDb);
            ours = screenSeconds(screenDb);
        } else {
            ours = screenSeconds(screenDb);
            floor = floorSeconds(floorDb);
        }
        const int docsFloor = floorDb.count("select count(*) from doc");
        const int docsOurs = screenDb.count("select count(*) from doc");
        if (docsFloor != kOrders || docsOurs != kOrders) {
            std::fprintf(stderr, "documents: floor %d, screen %d\n", docsFloor, docsOurs);
            return 2;
        }
        ratios.push_back(ours / floor);
        std::printf("  round %d: floor %.2f s, screen %.2f s, ratio %.2f\n", round + 1, floor, ours, ours / floor);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[1];
    // A time is reported, never judged: the run fails only when the two sides did not do the same.
    std::printf("  median ratio screen/floor: %.2f (target <= 1.5: %s)\n", median, median <= 1.5 ? "met" : "MISSED");
    return 0;
}
