// What one unattended sync costs over its two parts done alone, measured in one run.
//
// Ours: OrderSync::run over new orders at our order service into an empty order log: the company
// lock, the fetch (a page a hundred orders), the read of the last 10 days' orders and the import of
// each, with the per-order outcome the program prints.
// Floor: the same two parts with nothing around them, on another database made the same way:
// OrderFetch::fetchFrom from the same start rule, then OrderImport::importAll over the same
// orders. The ratio is ours over the sum of the two floors; the target is 1.2 at most.
//
// Both the database and the order service are reached through a wk-latencyproxy each, as a
// workstation or a server reaches them over a network, at 0, 20 and 50 ms round trip; the proxies
// count the round trips and connections of each side. Every order costs the import a few round
// trips, so at 50 ms 10,000 orders would take some 25 minutes a side: the levels are
// sized to keep the benchmark within minutes. 10,000 orders (about a hundred pages) in three
// rounds at 0 ms, each side on fresh databases, the side that goes first alternating, medians
// printed; one round of 500 orders at 20 ms and of 200 at 50 ms, where the network dominates and
// varies little, and round trips an order are a count that does not depend on the orders' number.
//
// Exit code: 0 with the figures printed; non-zero when a side logs or imports the wrong number
// of orders, or anything fails. Never because of a time.

#include "ImportableOrders.h"
#include "LatencyProxyProcess.h"
#include "OrderServiceProcess.h"
#include "TestCluster.h"
#include "OrderFetch.h"
#include "OrderImport.h"
#include "OrderSync.h"
#include "AppError.h"
#include "PgConnection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Level
{
    int delayMs;   // one way, on both paths
    int orders;
    int rounds;
};
constexpr Level kLevels[] = {{0, 10000, 3}, {10, 500, 1}, {25, 200, 1}};
const QString kUser = QStringLiteral("ion");

// The two network paths of a run: to the database and to the order service.
struct Paths
{
    LatencyProxyProcess &db;
    LatencyProxyProcess &service;
    QString password;     // of the database user, for a session through the proxy
    QString serviceUrl;   // the service's address through its proxy
};

// Round trips and connections each path saw during one side's work.
struct Traffic
{
    qint64 dbTrips = 0, dbSessions = 0, serviceTrips = 0, serviceConnections = 0;
};

class TrafficCount
{
public:
    explicit TrafficCount(Paths &paths) : m_paths(paths), m_db(paths.db.stats()), m_service(paths.service.stats()) {}
    Traffic sinceStart()
    {
        const LatencyProxyProcess::Stats db = m_paths.db.stats(), service = m_paths.service.stats();
        return {db.roundTrips - m_db.roundTrips, db.connections - m_db.connections,
                service.roundTrips - m_service.roundTrips, service.connections - m_service.connections};
    }

private:
    Paths &m_paths;
    LatencyProxyProcess::Stats m_db, m_service;
};

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The shape ImportableOrders logs: two articles of "Articol 1".."Articol 40" by SKU, every second
// order a delivery price. Confirmed 20 s apart over the last three days.
QJsonArray serviceOrders(qint64 t0, int count)
{
    QJsonArray orders;
    for (int n = 0; n < count; ++n) {
        const QJsonArray products{
            QJsonObject{{QStringLiteral("name"), QStringLiteral("A")}, {QStringLiteral("sku"), QStringLiteral("SKU-%1").arg(n % 40 + 1)},
                        {QStringLiteral("ean"), QString()}, {QStringLiteral("quantity"), 1},
                        {QStringLiteral("price_brutto"), 10}, {QStringLiteral("tax_rate"), 19}},
            QJsonObject{{QStringLiteral("name"), QStringLiteral("B")},
                        {QStringLiteral("sku"), QStringLiteral("SKU-%1").arg((n * 7) % 40 + 1)},
                        {QStringLiteral("ean"), QString()}, {QStringLiteral("quantity"), 2},
                        {QStringLiteral("price_brutto"), 5.5}, {QStringLiteral("tax_rate"), 9}}};
        orders.append(QJsonObject{
            {QStringLiteral("order_id"), 1000000 + n},
            {QStringLiteral("external_id"), QStringLiteral("WEB-%1").arg(n)},
            {QStringLiteral("source"), QStringLiteral("shop")},
            {QStringLiteral("date_created"), t0 + 20 * n},
            {QStringLiteral("date_confirmed"), t0 + 20 * n},
            {QStringLiteral("currency"), QStringLiteral("RON")},
            {QStringLiteral("delivery_price"), n % 2 ? 15 : 0},
            {QStringLiteral("buyer"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Client %1").arg(n)},
                                                  {QStringLiteral("email"), QStringLiteral("c%1@example.test").arg(n)}}},
            {QStringLiteral("delivery"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Client %1").arg(n)},
                                                     {QStringLiteral("city"), QStringLiteral("Iasi")},
                                                     {QStringLiteral("country"), QStringLiteral("RO")}}},
            {QStringLiteral("products"), products}});
    }
    return orders;
}

std::unique_ptr<TestDb> companyDatabase()
{
    auto db = std::make_unique<TestDb>();
    db->exec(ImportableOrders::articlesSql() + QStringLiteral("insert into emitent(emitent) values ('%1');").arg(kUser));
    return db;
}

void expect(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(what);
}

struct FloorTimes
{
    double fetchMs = 0;
    double importMs = 0;
    Traffic traffic;   // of both parts
};

// The company connection as the sync makes it, through the database's proxy.
void configure(PgConnection &conKyv, const TestDb &db, const Paths &paths)
{
    db.configure(conKyv);
    conKyv.setPort(paths.db.port());
    conKyv.setPassword(paths.password);
    conKyv.setDisconnectedMode(true);
}

// The fetch, then the import, each alone, into a fresh database; returns the pages posted too.
FloorTimes floorRound(OrderServiceProcess &service, Paths &paths, int orders, int &pages)
{
    service.reset();
    const auto db = companyDatabase();
    db->setServiceConfig(paths.serviceUrl, service.token());
    FloorTimes times;
    {
        PgConnection conKyv(QStringLiteral("conKyv"));
        configure(conKyv, *db, paths);
        TrafficCount traffic(paths);
        OrderFetch fetch(&conKyv);
        auto start = Clock::now();
        const FetchResult fetched = fetch.fetchFrom(fetch.startSeconds(), paths.serviceUrl, service.token());
        times.fetchMs = msSince(start);
        expect(fetched.ordersNew == orders, "floor: the fetch did not log every order");

        OrderImport import(&conKyv);
        start = Clock::now();
        QList<qint64> ids;
        const PgResult rows = conKyv.exec("select id_doc from log_kalvora order by id_doc");
        for (int r = 0; r < rows.rows(); ++r)
            ids << QByteArray(rows.value(r, 0)).toLongLong();
        const OrderImport::BulkResult imported = import.importAll(ids, kUser);
        times.importMs = msSince(start);
        times.traffic = traffic.sinceStart();
        expect(imported.imported == orders && imported.failed == 0, "floor: the import did not import every order");
    }
    expect(db->count(QStringLiteral("select count(*) from doc")) == orders, "floor: wrong number of documents");
    pages = int(service.requests().size());
    return times;
}

struct SyncTimes
{
    double ms = 0;
    Traffic traffic;
};

SyncTimes syncRound(OrderServiceProcess &service, Paths &paths, int orders, int pages)
{
    service.reset();
    const auto db = companyDatabase();
    db->setServiceConfig(paths.serviceUrl, service.token());
    // The run of every few minutes: the hourly re-check of recent orders is not due (it ran a
    // minute ago), so the run pays only for asking whether it is. bench_recheck measures the re-check.
    db->exec(QStringLiteral("insert into log_kalvora_reverificare (data_start, zile, pagini, comenzi_vazute) "
                            "values (localtimestamp - interval '1 minute', 14, 0, 0)"));
    SyncTimes times;
    OrderSync::Result result;
    {
        PgConnection conKyv(QStringLiteral("conKyv"));
        configure(conKyv, *db, paths);
        TrafficCount traffic(paths);
        OrderSync sync(&conKyv);
        int outcomes = 0;
        sync.onOrder = [&outcomes](const OrderSync::OrderOutcome &) { ++outcomes; };
        const auto start = Clock::now();
        result = sync.run(OrderSync::defaultDays, false, kUser);
        times.ms = msSince(start);
        times.traffic = traffic.sinceStart();
        expect(outcomes == orders, "sync: not every order was reported");
    }
    expect(!result.rechecked, "sync: the re-check ran although it was not due");
    expect(result.fetch.ordersNew == orders, "sync: the fetch did not log every order");
    expect(result.imported == orders && result.failed == 0 && !result.stopped, "sync: not every order was imported");
    expect(db->count(QStringLiteral("select count(*) from doc")) == orders, "sync: wrong number of documents");
    expect(int(service.requests().size()) == pages, "sync: posted a different number of requests than the floor");
    return times;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

struct Row
{
    Level level;
    int pages = 0;
    double fetchMs = 0, importMs = 0, floorMs = 0, syncMs = 0;
    Traffic floor, sync;   // of the last round
};

// Rounds alternate which side goes first, each on fresh databases; the figures are medians.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        OrderServiceProcess service;
        const TestCluster &cluster = TestCluster::instance();
        const QString proxyProgram = qEnvironmentVariable("WK_BIN_DIR") + "/tools/latencyproxy/wk-latencyproxy";
        LatencyProxyProcess dbProxy(proxyProgram, cluster.host(), cluster.port(), 0);
        LatencyProxyProcess serviceProxy(proxyProgram, QStringLiteral("127.0.0.1"), service.port(), 0);
        Paths paths{dbProxy, serviceProxy,
                    LatencyProxyProcess::passwordFromPassFile(cluster.value(QStringLiteral("WK_PG_PASSFILE")),
                                                              cluster.port(), cluster.user()),
                    QStringLiteral("http://127.0.0.1:%1").arg(serviceProxy.port())};
        const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 3 * 86400;

        std::vector<Row> rows;
        int turn = 0;
        for (const Level &level : kLevels) {
            dbProxy.setDelay(level.delayMs);
            serviceProxy.setDelay(level.delayMs);
            service.setOrders(serviceOrders(t0, level.orders));
            std::vector<double> fetchMs, importMs, floorMs, syncMs;
            Row row{level, 0, 0, 0, 0, 0, {}, {}};
            int &pages = row.pages;
            pages = 0;
            for (int round = 0; round < level.rounds; ++round, ++turn) {
                SyncTimes ours;
                FloorTimes floor;
                if (round == 0) {
                    // The floor goes first in the first round of a level: it gives the pages to expect.
                    floor = floorRound(service, paths, level.orders, pages);
                    ours = syncRound(service, paths, level.orders, pages);
                } else if (turn % 2 == 0) {
                    const int expected = pages;
                    floor = floorRound(service, paths, level.orders, pages);
                    expect(pages == expected, "the floor posted a different number of requests than before");
                    ours = syncRound(service, paths, level.orders, pages);
                } else {
                    const int expected = pages;
                    ours = syncRound(service, paths, level.orders, expected);
                    floor = floorRound(service, paths, level.orders, pages);
                    expect(pages == expected, "the floor posted a different number of requests than before");
                }
                fetchMs.push_back(floor.fetchMs);
                importMs.push_back(floor.importMs);
                floorMs.push_back(floor.fetchMs + floor.importMs);
                syncMs.push_back(ours.ms);
                row.floor = floor.traffic;
                row.sync = ours.traffic;
                std::printf("  %2d ms round trip, %d orders, round %d: floor %.0f ms (fetch %.0f + import %.0f), "
                            "sync %.0f ms, ratio %.2fx\n",
                            2 * level.delayMs, level.orders, round + 1, floor.fetchMs + floor.importMs, floor.fetchMs,
                            floor.importMs, ours.ms, ours.ms / (floor.fetchMs + floor.importMs));
                std::fflush(stdout);
            }
            row.fetchMs = median(fetchMs);
            row.importMs = median(importMs);
            row.floorMs = median(floorMs);
            row.syncMs = median(syncMs);
            rows.push_back(row);
        }

        std::printf("\nbench_sync: one sync against its fetch and its import alone, database and order service each "
                    "through wk-latencyproxy\n");
        std::printf("  %-10s | %6s | %5s | %6s | %-27s | %9s | %6s | %-29s | %-29s\n", "round trip", "orders", "pages",
                    "rounds", "floor: fetch + import", "sync", "ratio", "floor: db trips/order, sess", "sync: db trips/order, sess");
        for (const Row &r : rows) {
            const double n = r.level.orders;
            std::printf("  %7d ms | %6d | %5d | %6d | %8.0f + %8.0f = %6.0f ms | %6.0f ms | %5.2fx | %12.2f, %-14lld | %12.2f, %-14lld\n",
                        2 * r.level.delayMs, r.level.orders, r.pages, r.level.rounds, r.fetchMs, r.importMs, r.floorMs,
                        r.syncMs, r.syncMs / r.floorMs, r.floor.dbTrips / n, qlonglong(r.floor.dbSessions),
                        r.sync.dbTrips / n, qlonglong(r.sync.dbSessions));
        }
        std::printf("  order service, round trips / connections: ");
        for (const Row &r : rows)
            std::printf("%s%d ms floor %lld / %lld, sync %lld / %lld", &r == &rows.front() ? "" : "; ", 2 * r.level.delayMs,
                        qlonglong(r.floor.serviceTrips), qlonglong(r.floor.serviceConnections),
                        qlonglong(r.sync.serviceTrips), qlonglong(r.sync.serviceConnections));
        std::printf("\n  (times are medians where there are three rounds; trips and sessions of the last round)\n");
        bool met = true;
        for (const Row &r : rows)
            met = met && r.syncMs <= 1.2 * r.floorMs;
        std::printf("  target: sync at most 1.2x its parts at every round trip: %s\n", met ? "met" : "MISSED");
        return 0;
    } catch (const AppError &e) {
        std::fprintf(stderr, "bench_sync: %s\n", e.message().toUtf8().constData());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_sync: %s\n", e.what());
    }
    return 1;
}
