// What one unattended sync costs over its two parts done alone, measured in one run.
//
// Ours: OrderSync::run over 10,000 new orders at our order service into an empty order log: the
// company lock, the fetch (about a hundred pages), the read of the last 10 days' orders and the
// import of each, with the per-order outcome the program prints.
// Floor: the same two parts with nothing around them, on another database made the same way:
// OrderFetch::fetchFrom from the same start rule, then OrderImport::importAll over the same
// orders. The ratio is ours over the sum of the two floors; the target is 1.2 at most. Three
// rounds, each side on fresh databases, the side that goes first alternating; medians printed.
//
// Exit code: 0 with the figures printed; non-zero when a side logs or imports the wrong number
// of orders, or anything fails. Never because of a time.

#include "ImportableOrders.h"
#include "OrderServiceProcess.h"
#include "TestCluster.h"
#include "orders/OrderFetch.h"
#include "orders/OrderImport.h"
#include "orders/OrderSync.h"
#include "platform/AppError.h"
#include "platform/db/PgConnection.h"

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

constexpr int kOrders = 10000;
constexpr int kRounds = 3;
const QString kUser = QStringLiteral("ion");

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The shape ImportableOrders logs: two articles of "Articol 1".."Articol 40" by SKU, every second
// order a delivery price. Confirmed 20 s apart over the last three days.
QJsonArray serviceOrders(qint64 t0)
{
    QJsonArray orders;
    for (int n = 0; n < kOrders; ++n) {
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
};

// The fetch, then the import, each alone, into a fresh database; returns the pages posted too.
FloorTimes floorRound(OrderServiceProcess &service, int &pages)
{
    service.reset();
    const auto db = companyDatabase();
    db->setServiceConfig(service.url(), service.token());
    FloorTimes times;
    {
        PgConnection conKyv(QStringLiteral("conKyv"));
        db->configure(conKyv);
        conKyv.setDisconnectedMode(true);
        OrderFetch fetch(&conKyv);
        auto start = Clock::now();
        const FetchResult fetched = fetch.fetchFrom(fetch.startSeconds(), service.url(), service.token());
        times.fetchMs = msSince(start);
        expect(fetched.ordersNew == kOrders, "floor: the fetch did not log every order");

        OrderImport import(&conKyv);
        start = Clock::now();
        QList<qint64> ids;
        const PgResult rows = conKyv.exec("select id_doc from log_kalvora order by id_doc");
        for (int r = 0; r < rows.rows(); ++r)
            ids << QByteArray(rows.value(r, 0)).toLongLong();
        const OrderImport::BulkResult imported = import.importAll(ids, kUser);
        times.importMs = msSince(start);
        expect(imported.imported == kOrders && imported.failed == 0, "floor: the import did not import every order");
    }
    expect(db->count(QStringLiteral("select count(*) from doc")) == kOrders, "floor: wrong number of documents");
    pages = int(service.requests().size());
    return times;
}

double syncRound(OrderServiceProcess &service, int pages)
{
    service.reset();
    const auto db = companyDatabase();
    db->setServiceConfig(service.url(), service.token());
    double ms = 0;
    OrderSync::Result result;
    {
        PgConnection conKyv(QStringLiteral("conKyv"));
        db->configure(conKyv);
        conKyv.setDisconnectedMode(true);
        OrderSync sync(&conKyv);
        int outcomes = 0;
        sync.onOrder = [&outcomes](const OrderSync::OrderOutcome &) { ++outcomes; };
        const auto start = Clock::now();
        result = sync.run(OrderSync::defaultDays, false, kUser);
        ms = msSince(start);
        expect(outcomes == kOrders, "sync: not every order was reported");
    }
    expect(result.fetch.ordersNew == kOrders, "sync: the fetch did not log every order");
    expect(result.imported == kOrders && result.failed == 0 && !result.stopped, "sync: not every order was imported");
    expect(db->count(QStringLiteral("select count(*) from doc")) == kOrders, "sync: wrong number of documents");
    expect(int(service.requests().size()) == pages, "sync: posted a different number of requests than the floor");
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

// Rounds alternate which side goes first, each on fresh databases; the figures are medians.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        OrderServiceProcess service;
        const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 3 * 86400;
        service.setOrders(serviceOrders(t0));

        std::vector<double> fetchMs, importMs, floorMs, syncMs;
        int pages = 0;
        for (int round = 0; round < kRounds; ++round) {
            double ours = 0;
            FloorTimes floor;
            if (round % 2 == 0) {
                floor = floorRound(service, pages);
                ours = syncRound(service, pages);
            } else {
                // Round 1 on: the floor of the round before gave the pages to expect.
                const int expected = pages;
                ours = syncRound(service, expected);
                floor = floorRound(service, pages);
                expect(pages == expected, "the floor posted a different number of requests than before");
            }
            fetchMs.push_back(floor.fetchMs);
            importMs.push_back(floor.importMs);
            floorMs.push_back(floor.fetchMs + floor.importMs);
            syncMs.push_back(ours);
            std::printf("  round %d: floor %.0f ms (fetch %.0f + import %.0f), sync %.0f ms, ratio %.2fx\n", round + 1,
                        floor.fetchMs + floor.importMs, floor.fetchMs, floor.importMs, ours,
                        ours / (floor.fetchMs + floor.importMs));
        }
        std::printf("bench_sync: %d orders, %d pages, median of %d rounds\n", kOrders, pages, kRounds);
        std::printf("  floor: fetch %.0f ms + import %.0f ms = %.0f ms\n", median(fetchMs), median(importMs), median(floorMs));
        std::printf("  sync:  %.0f ms\n", median(syncMs));
        std::printf("  ratio: %.2fx (target at most 1.2x)\n", median(syncMs) / median(floorMs));
        return 0;
    } catch (const AppError &e) {
        std::fprintf(stderr, "bench_sync: %s\n", e.message().toUtf8().constData());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_sync: %s\n", e.what());
    }
    return 1;
}
