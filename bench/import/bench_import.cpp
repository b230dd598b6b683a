// A bulk import of listed orders through the order import screen, against a floor that calls
// o_kalvora_doc_cmd_c_ins once an order on one held session (prepared once, raw libpq, no GUI), in
// the same run and on identical data. Both sides reach the server through wk-latencyproxy at the
// same delay, at 0, 20 and 50 ms round trip, and the proxy counts the round trips each side costs.
//
// What a level costs: the floor pays one round trip an order, so at 50 ms 2,000 orders take
// 100 s on the floor alone and several times that on a side that costs more trips an order. The
// levels are therefore sized to keep the whole benchmark within minutes: 2,000 orders at 0 ms in
// three rounds (the import function's own time varies from run to run on a busy machine; the side
// that goes first alternates, each round on fresh databases, and the median ratio counts), then one
// round of 500 orders at 20 ms and one of 200 at 50 ms. There the network dominates and varies
// little, and round trips an order are a count that does not depend on how many orders there are.
//
// Prints a table: per level the floor's and the screen's time, their ratio, and the round trips an
// order at the proxy (the floor's preparation included) with the sessions opened. Fails only on
// wrong results (a side that does not make one document an order, an error shown), never on a time.

#include "DialogRecorder.h"
#include "ImportableOrders.h"
#include "KalvoraTestMain.h"
#include "LatencyProxyProcess.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "DbDateEdit.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <stdexcept>
#include <vector>

namespace {

constexpr qint64 kBase = 9300000000;

struct Level
{
    int delayMs;   // one way
    int orders;
    int rounds;
};
constexpr Level kLevels[] = {{0, 2000, 3}, {10, 500, 1}, {25, 200, 1}};

struct Side
{
    double seconds = 0;
    qint64 trips = 0;
    qint64 sessions = 0;
};

void prepare(TestDb &db, int orders)
{
    db.exec("insert into emitent(emitent) values ('ion');" + ImportableOrders::articlesSql());
    const qint64 start = QDateTime::currentSecsSinceEpoch() - 3 * 86400;
    ImportableOrders::log(db, kBase, orders, [start](int n) { return start + n * 60; });
    // A background vacuum starting in the middle of one side's run would time the server, not
    // the program: the tables are vacuumed now and left alone during the run.
    db.exec("vacuum analyze");
    db.exec("do $$ declare t record; begin for t in select tablename from pg_tables where schemaname = 'public' loop "
            "execute format('alter table %I set (autovacuum_enabled = false)', t.tablename); end loop; end $$;");
}

QString proxyPassword()
{
    const TestCluster &c = TestCluster::instance();
    return LatencyProxyProcess::passwordFromPassFile(c.value(QStringLiteral("WK_PG_PASSFILE")), c.port(), c.user());
}

// The least an import of these orders can cost over this network: the session is open and the
// call prepared, so each order is one call and one answer.
Side floorSide(const TestDb &db, int orders, LatencyProxyProcess &proxy)
{
    const TestCluster &c = TestCluster::instance();
    const QByteArray host = c.host().toUtf8(), port = QByteArray::number(proxy.port()), name = db.name().toUtf8(),
                     user = c.user().toUtf8(), password = proxyPassword().toUtf8();
    const char *keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
    const char *values[] = {host.constData(), port.constData(), name.constData(), user.constData(),
                            password.constData(), "require", nullptr};
    PGconn *conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK)
        throw std::runtime_error(std::string("floor connect: ") + PQerrorMessage(conn));
    const LatencyProxyProcess::Stats before = proxy.stats();
    QElapsedTimer t;
    t.start();
    PGresult *prepared = PQprepare(conn, "ins", "SELECT * FROM o_kalvora_doc_cmd_c_ins($1::bigint, $2::text)", 2, nullptr);
    if (PQresultStatus(prepared) != PGRES_COMMAND_OK)
        throw std::runtime_error(std::string("floor prepare: ") + PQresultErrorMessage(prepared));
    PQclear(prepared);
    for (int n = 0; n < orders; ++n) {
        const QByteArray id = QByteArray::number(kBase + n);
        const char *params[2] = {id.constData(), "ion"};
        PGresult *r = PQexecPrepared(conn, "ins", 2, params, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK)
            throw std::runtime_error(std::string("floor import: ") + PQresultErrorMessage(r));
        PQclear(r);
    }
    Side s;
    s.seconds = t.nsecsElapsed() / 1e9;
    const LatencyProxyProcess::Stats after = proxy.stats();
    s.trips = after.roundTrips - before.roundTrips;
    s.sessions = after.connections - before.connections;
    PQfinish(conn);
    return s;
}

// The operator's path: the screen lists the orders, then "Importa toate comenzile in KYV", with the
// company connection in disconnected mode as after a login.
Side screenSide(const TestDb &db, int orders, LatencyProxyProcess &proxy)
{
    DialogRecorder rec;
    KalvoraProgram program;
    program.createAll();
    PgConnection &con = dmCon->conKyv;
    db.configure(con);
    con.setPort(proxy.port());
    con.setPassword(proxyPassword());
    con.setDisconnectedMode(true);
    dmCon->glUser = QStringLiteral("ion");
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    screen->show();
    screen->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-5));
    screen->ButtonCauta->click();
    if (screen->dsLogKalvora.recordCount() != orders)
        throw std::runtime_error("the list shows " + std::to_string(screen->dsLogKalvora.recordCount()) + " orders");
    const LatencyProxyProcess::Stats before = proxy.stats();
    QElapsedTimer t;
    t.start();
    screen->ButtonImportaToateCmd->click();
    Side s;
    s.seconds = t.nsecsElapsed() / 1e9;
    const LatencyProxyProcess::Stats after = proxy.stats();
    s.trips = after.roundTrips - before.roundTrips;
    s.sessions = after.connections - before.connections;
    if (!rec.errors.isEmpty())
        throw std::runtime_error("errors shown: " + rec.errors.join(QStringLiteral(" | ")).toStdString());
    screen->close();
    con.releaseNow();
    return s;
}

struct Row
{
    Level level;
    std::vector<double> ratios;
    Side floor, screen;   // of the round whose ratio is the median
};

int run()
{
    const TestCluster &cluster = TestCluster::instance();
    LatencyProxyProcess proxy(qEnvironmentVariable("WK_BIN_DIR") + "/tools/latencyproxy/wk-latencyproxy",
                              cluster.host(), cluster.port(), 0);
    std::printf("bulk import from the screen against the floor (one prepared call an order on a held session),\n"
                "both through wk-latencyproxy\n");
    std::vector<Row> rows;
    int turn = 0;
    for (const Level &level : kLevels) {
        proxy.setDelay(level.delayMs);
        Row row{level, {}, {}, {}};
        std::vector<std::pair<Side, Side>> rounds;
        for (int round = 0; round < level.rounds; ++round, ++turn) {
            TestDb floorDb, screenDb;
            prepare(floorDb, level.orders);
            prepare(screenDb, level.orders);
            Side floor, ours;
            if (turn % 2 == 0) {
                floor = floorSide(floorDb, level.orders, proxy);
                ours = screenSide(screenDb, level.orders, proxy);
            } else {
                ours = screenSide(screenDb, level.orders, proxy);
                floor = floorSide(floorDb, level.orders, proxy);
            }
            const int docsFloor = floorDb.count("select count(*) from doc");
            const int docsOurs = screenDb.count("select count(*) from doc");
            if (docsFloor != level.orders || docsOurs != level.orders)
                throw std::runtime_error("documents at " + std::to_string(2 * level.delayMs) + " ms: floor "
                                         + std::to_string(docsFloor) + ", screen " + std::to_string(docsOurs) + " of "
                                         + std::to_string(level.orders));
            std::printf("  %2d ms round trip, %d orders, round %d: floor %.2f s, screen %.2f s, ratio %.2f\n",
                        2 * level.delayMs, level.orders, round + 1, floor.seconds, ours.seconds, ours.seconds / floor.seconds);
            std::fflush(stdout);
            rounds.push_back({floor, ours});
            row.ratios.push_back(ours.seconds / floor.seconds);
        }
        std::vector<size_t> order(rounds.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return row.ratios[a] < row.ratios[b]; });
        const size_t mid = order[order.size() / 2];
        row.floor = rounds[mid].first;
        row.screen = rounds[mid].second;
        rows.push_back(row);
    }

    std::printf("\n  %-10s | %6s | %6s | %9s | %9s | %6s | %-24s | %-24s\n", "round trip", "orders", "rounds", "floor",
                "screen", "ratio", "floor: trips/order, sess", "screen: trips/order, sess");
    for (const Row &r : rows) {
        const double n = r.level.orders;
        std::printf("  %7d ms | %6d | %6d | %7.2f s | %7.2f s | %6.2f | %10.2f, %-11lld | %10.2f, %-11lld\n",
                    2 * r.level.delayMs, r.level.orders, r.level.rounds, r.floor.seconds, r.screen.seconds,
                    r.screen.seconds / r.floor.seconds, r.floor.trips / n, qlonglong(r.floor.sessions),
                    r.screen.trips / n, qlonglong(r.screen.sessions));
    }
    bool met = true;
    for (const Row &r : rows)
        met = met && r.screen.seconds <= 1.5 * r.floor.seconds;
    std::printf("  target: screen at most 1.5x the floor at every round trip: %s\n", met ? "met" : "MISSED");
    std::printf("  (ratio: screen over floor, the median round where there are three; trips and sessions of that round;\n"
                "   the floor's session is open before its count starts, the screen's is the one its search used)\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    KalvoraApplication app(argc, argv);
    try {
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_import: %s\n", e.what());
    }
    return 1;
}
