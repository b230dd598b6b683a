// What the re-check of recent orders costs against the fetch of the same pages, measured in one run.
//
// The shop: our order service with 14 days of 1,000 confirmed orders a day (14,000 orders, the
// generator's content: one to four products, buyer, delivery), all confirmed within the days the
// re-check asks again.
// Baseline: the first fetch of those days, OrderFetch::fetchFrom into an empty order log from the
// start the re-check uses, page by page, every order new.
// Ours: OrderFetch::recheckRecent over the same 14 days (config_kalvora.reverificare_zile), once
// with nothing changed (the cost of the comparison alone) and once after the shop changed 1 % of
// the orders (140, ten a day: quantities, prices, products, delivery, buyer; seven of them
// cancelled). Both ask for the same pages as the fetch, or the run fails.
//
// Rows written: the ERP database's own counters (pg_stat_user_tables) before and after each
// re-check, read once every session of the program has ended, which flushes its counters. Only the
// changed orders may be written: one new version each and its log row; an order sent again
// unchanged writes nothing.
//
// Each round starts from a fresh database and the shop's original orders; three rounds, medians
// printed. The database is vacuumed after the fetch, as hours between a fetch and a re-check would
// leave it.
//
// Exit code: 0 with the figures printed; non-zero when a re-check takes more than 1.2x the fetch,
// reports other orders than those the shop changed, writes rows the changed orders do not explain,
// or when a side asks for other pages or anything fails.

#include "OrderServiceProcess.h"
#include "TestCluster.h"
#include "OrderFetch.h"
#include "LocalDateTime.h"
#include "LocalTimeToUnix.h"
#include "AppError.h"
#include "PgConnection.h"
#include "PgQuery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDays = 14;
constexpr int kOrdersADay = 1000;
constexpr int kOrders = kDays * kOrdersADay;
constexpr int kChangedADay = 10;   // 1 %
constexpr int kRounds = 3;
constexpr double kTarget = 1.2;
// The orders lie this far inside the days asked again at both ends: the window's start moves on
// with the clock while the run lasts, and a change of daylight saving time within the days shifts
// it by an hour.
constexpr qint64 kMargin = 3 * 3600;

void expect(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error(what);
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

qint64 confirmedOf(const QJsonValue &order)
{
    return qint64(order[QStringLiteral("date_confirmed")].toDouble());
}

// The generator's orders, moved into [first, last] by their rank in time: exactly 1,000 to each
// day's share of the span, and orders that shared a second still share one. Each keeps how long
// before its confirmation it was created.
QJsonArray ordersOfTheLastDays(qint64 first, qint64 last)
{
    OrderServiceProcess generator({QStringLiteral("--generate"), QString::number(kOrders), QStringLiteral("--days-back"),
                                   QString::number(kDays), QStringLiteral("--seed"), QStringLiteral("26")});
    QJsonArray generated = generator.orders();
    expect(generated.size() == kOrders, "the generator made " + std::to_string(generated.size()) + " orders");
    std::vector<QJsonObject> orders;
    for (const QJsonValue &order : generated)
        orders.push_back(order.toObject());
    std::stable_sort(orders.begin(), orders.end(),
                     [](const QJsonObject &a, const QJsonObject &b) { return confirmedOf(a) < confirmedOf(b); });

    const qint64 span = last - first;
    QJsonArray placed;
    qint64 previousOld = -1, previousNew = 0;
    for (size_t rank = 0; rank < orders.size(); ++rank) {
        QJsonObject order = orders[rank];
        const qint64 old = confirmedOf(order);
        const qint64 confirmed = old == previousOld ? previousNew : first + qint64(rank) * span / kOrders;
        const qint64 createdBefore = old - qint64(order[QStringLiteral("date_created")].toDouble());
        order[QStringLiteral("date_confirmed")] = confirmed;
        order[QStringLiteral("date_created")] = confirmed - createdBefore;
        placed.append(order);
        previousOld = old;
        previousNew = confirmed;
    }
    return placed;
}

// What the shop does to 1 % of the orders: ten a day, spread over the day, an order with products
// each; every other day the tenth is cancelled, the others change in turn a quantity, a price, the
// products, the delivery address or the buyer.
struct ShopChanges
{
    QJsonArray changes;
    QList<qint64> changed;     // ascending
    QList<qint64> cancelled;   // ascending
};

ShopChanges shopChanges(const QJsonArray &orders)
{
    ShopChanges shop;
    int kind = 0;
    for (int day = 0; day < kDays; ++day) {
        for (int n = 0; n < kChangedADay; ++n) {
            int at = day * kOrdersADay + kOrdersADay / kChangedADay * n + kOrdersADay / kChangedADay / 2;
            while (orders.at(at)[QStringLiteral("products")].toArray().isEmpty())
                ++at;
            const QJsonObject order = orders.at(at).toObject();
            const qint64 id = order[QStringLiteral("order_id")].toInteger();
            if (n == kChangedADay - 1 && day % 2 == 0) {
                shop.cancelled << id;
                continue;
            }
            QJsonObject change{{QStringLiteral("order_id"), id}};
            QJsonArray products = order[QStringLiteral("products")].toArray();
            QJsonObject firstProduct = products.at(0).toObject();
            switch (kind++ % 5) {
            case 0:
                firstProduct[QStringLiteral("quantity")] = firstProduct[QStringLiteral("quantity")].toInt() + 1;
                products[0] = firstProduct;
                change[QStringLiteral("products")] = products;
                break;
            case 1:
                firstProduct[QStringLiteral("price_brutto")] =
                    std::round(firstProduct[QStringLiteral("price_brutto")].toDouble() * 90) / 100;
                products[0] = firstProduct;
                change[QStringLiteral("products")] = products;
                break;
            case 2:
                products.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Lingura lemn")},
                                            {QStringLiteral("sku"), QStringLiteral("SKU-0014")},
                                            {QStringLiteral("ean"), QString()},
                                            {QStringLiteral("quantity"), 2},
                                            {QStringLiteral("price_brutto"), 6.5},
                                            {QStringLiteral("tax_rate"), 19}});
                change[QStringLiteral("products")] = products;
                break;
            case 3: {
                QJsonObject delivery = order[QStringLiteral("delivery")].toObject();
                delivery[QStringLiteral("address")] = delivery[QStringLiteral("address")].toString() + QStringLiteral(", ap. 7");
                change[QStringLiteral("delivery")] = delivery;
                break;
            }
            default: {
                QJsonObject buyer = order[QStringLiteral("buyer")].toObject();
                buyer[QStringLiteral("phone")] = QStringLiteral("0799%1").arg(id % 1000000, 6, 10, QLatin1Char('0'));
                change[QStringLiteral("buyer")] = buyer;
                break;
            }
            }
            shop.changes.append(change);
            shop.changed << id;
        }
    }
    std::sort(shop.changed.begin(), shop.changed.end());
    std::sort(shop.cancelled.begin(), shop.cancelled.end());
    return shop;
}

// The date_confirmed_from of every getOrders request the service saw since its last reset.
QList<qint64> postedStarts(OrderServiceProcess &service)
{
    static const QRegularExpression from(QStringLiteral("\"date_confirmed_from\"\\s*:\\s*\"?(\\d+)"));
    QList<qint64> starts;
    for (const QJsonValue &request : service.requests()) {
        const QString body = QUrl::fromPercentEncoding(request[QStringLiteral("body")].toString().toUtf8());
        const QRegularExpressionMatch match = from.match(body);
        expect(match.hasMatch(), "a request without date_confirmed_from: " + body.left(200).toStdString());
        starts << match.captured(1).toLongLong();
    }
    return starts;
}

// Rows inserted, updated and deleted, by table, as the server counts them.
using TableWrites = QMap<QString, std::array<qint64, 3>>;

// Read from a new session once no other session of the database is left: a session's counters
// reach the shared statistics at the latest when it ends, before it leaves pg_stat_activity.
TableWrites tableWrites(const TestDb &db)
{
    const Clock::time_point start = Clock::now();
    while (db.count(QStringLiteral("select count(*) from pg_stat_activity where datname = current_database() "
                                   "and pid <> pg_backend_pid() and backend_type = 'client backend'"))
           > 0) {
        expect(msSince(start) < 20000, "the program's sessions did not end");
        QThread::msleep(20);
    }
    const QString text = db.scalar(QStringLiteral(
        "select coalesce(string_agg(concat_ws(' ', relname, n_tup_ins, n_tup_upd, n_tup_del), ';' order by relname), '') "
        "from pg_stat_user_tables"));
    TableWrites writes;
    for (const QString &row : text.split(u';', Qt::SkipEmptyParts)) {
        const QStringList parts = row.split(u' ');
        expect(parts.size() == 4, "unexpected statistics row: " + row.toStdString());
        writes.insert(parts[0], {parts[1].toLongLong(), parts[2].toLongLong(), parts[3].toLongLong()});
    }
    return writes;
}

TableWrites writtenSince(const TableWrites &before, const TableWrites &after)
{
    TableWrites written;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const std::array<qint64, 3> was = before.value(it.key(), {0, 0, 0});
        const std::array<qint64, 3> delta{it.value()[0] - was[0], it.value()[1] - was[1], it.value()[2] - was[2]};
        if (delta != std::array<qint64, 3>{0, 0, 0})
            written.insert(it.key(), delta);
    }
    return written;
}

qint64 rowsIn(const TableWrites &writes)
{
    qint64 rows = 0;
    for (const std::array<qint64, 3> &w : writes)
        rows += w[0] + w[1] + w[2];
    return rows;
}

QString describe(const TableWrites &writes)
{
    if (writes.isEmpty())
        return QStringLiteral("none");
    QStringList parts;
    for (auto it = writes.begin(); it != writes.end(); ++it)
        parts << QStringLiteral("%1 %2 ins / %3 upd / %4 del").arg(it.key()).arg(it.value()[0]).arg(it.value()[1]).arg(it.value()[2]);
    return parts.join(QStringLiteral(", "));
}

// The company connection as the sync makes it.
void configure(PgConnection &conKyv, const TestDb &db)
{
    db.configure(conKyv);
    conKyv.setDisconnectedMode(true);
}

struct Timed
{
    double ms = 0;
    int pages = 0;
    QList<qint64> starts;
};

// The first fetch of the days the re-check asks again, from the start it uses.
Timed timedFetch(const TestDb &db, OrderServiceProcess &service)
{
    Timed run;
    FetchResult fetched;
    {
        PgConnection conKyv(QStringLiteral("conKyv"));
        configure(conKyv, db);
        OrderFetch fetch(&conKyv);
        const QTimeZone zone = LocalTimeToUnix::workstationZone();
        const QDateTime now = QDateTime::currentDateTimeUtc().toTimeZone(zone);
        const qint64 start = LocalTimeToUnix::seconds(LocalDateTime(now.date(), now.time()).addDays(-kDays), zone);
        service.reset();
        const Clock::time_point t0 = Clock::now();
        fetched = fetch.fetchFrom(start, service.url(), service.token());
        run.ms = msSince(t0);
    }
    expect(fetched.ordersNew == kOrders, "the fetch logged " + std::to_string(fetched.ordersNew) + " new orders");
    expect(!fetched.stopped && fetched.keptAside.isEmpty(), "the fetch did not log every page whole");
    run.pages = fetched.pages;
    run.starts = postedStarts(service);
    expect(run.starts.size() == run.pages, "the fetch counted other pages than it asked for");
    return run;
}

struct TimedRecheck : Timed
{
    RecheckResult result;
    TableWrites written;
};

TimedRecheck timedRecheck(const TestDb &db, OrderServiceProcess &service)
{
    TimedRecheck run;
    const TableWrites before = tableWrites(db);
    {
        PgConnection conKyv(QStringLiteral("conKyv"));
        configure(conKyv, db);
        OrderFetch fetch(&conKyv);
        PgQuery dsConfigKalvora(&conKyv, QStringLiteral("dsConfigKalvora"));
        OrderFetch::configureConfigQuery(dsConfigKalvora);
        service.reset();
        const Clock::time_point t0 = Clock::now();
        run.result = fetch.recheckRecent(dsConfigKalvora);
        run.ms = msSince(t0);
    }
    run.written = writtenSince(before, tableWrites(db));
    expect(run.result.days == kDays, "the re-check asked " + std::to_string(run.result.days) + " days");
    expect(!run.result.stopped && run.result.keptAside.isEmpty(), "the re-check did not read every page whole");
    run.pages = run.result.pages;
    run.starts = postedStarts(service);
    expect(run.starts.size() == run.pages, "the re-check counted other pages than it asked for");
    return run;
}

// Same pages: the same count, and every page after the first from the same start (the first
// depends on the clock when each began).
void expectSamePages(const Timed &fetch, const Timed &recheck, const char *which)
{
    expect(recheck.pages == fetch.pages && recheck.starts.mid(1) == fetch.starts.mid(1),
           std::string(which) + " asked for other pages than the fetch (" + std::to_string(recheck.pages) + " against "
               + std::to_string(fetch.pages) + ")");
}

std::string idList(const QList<qint64> &ids)
{
    QStringList texts;
    for (qint64 id : ids)
        texts << QString::number(id);
    return texts.join(u',').toStdString();
}

int run()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonArray original = ordersOfTheLastDays(now - kDays * 86400 + kMargin, now - kMargin);
    const ShopChanges shop = shopChanges(original);
    const int flagged = int(shop.changed.size() + shop.cancelled.size());
    expect(flagged == kDays * kChangedADay, "the shop changes " + std::to_string(flagged) + " orders");

    OrderServiceProcess service;
    std::vector<double> fetchMs, sameMs, changedMs;
    Timed fetchRun;
    TimedRecheck sameRun, changedRun;
    for (int round = 0; round < kRounds; ++round) {
        TestDb db;
        db.setServiceConfig(service.url(), service.token());
        db.exec(QStringLiteral("update config_kalvora set reverificare_zile = %1").arg(kDays));
        service.setOrders(original);

        fetchRun = timedFetch(db, service);
        db.exec(QStringLiteral("vacuum analyze"));

        sameRun = timedRecheck(db, service);
        expectSamePages(fetchRun, sameRun, "the re-check with nothing changed");
        expect(sameRun.result.ordersSeen >= kOrders,
               "the re-check with nothing changed saw " + std::to_string(sameRun.result.ordersSeen) + " orders");
        expect(sameRun.result.changed.isEmpty() && sameRun.result.cancelled.isEmpty(),
               "the re-check with nothing changed found changes: " + idList(sameRun.result.changed) + " / "
                   + idList(sameRun.result.cancelled));
        // Its own row in the re-check history is all it writes.
        const TableWrites history{{QStringLiteral("log_kalvora_reverificare"), {1, 0, 0}}};
        expect(sameRun.written == history,
               "the re-check with nothing changed wrote rows: " + describe(sameRun.written).toStdString());

        service.changeOrders(shop.changes);
        service.cancelOrders(shop.cancelled);
        changedRun = timedRecheck(db, service);
        expectSamePages(fetchRun, changedRun, "the re-check after the changes");
        expect(changedRun.result.changed == shop.changed,
               "the re-check found changed " + idList(changedRun.result.changed) + ", the shop changed " + idList(shop.changed));
        expect(changedRun.result.cancelled == shop.cancelled, "the re-check found cancelled " + idList(changedRun.result.cancelled)
                                                                   + ", the shop cancelled " + idList(shop.cancelled));
        // Each changed order may write its new version and its log row, nothing else.
        const TableWrites explained{{QStringLiteral("log_kalvora"), {0, flagged, 0}},
                                    {QStringLiteral("log_kalvora_versiune"), {flagged, 0, 0}},
                                    {QStringLiteral("log_kalvora_reverificare"), {1, 0, 0}}};
        for (auto it = changedRun.written.begin(); it != changedRun.written.end(); ++it) {
            const std::array<qint64, 3> allowed = explained.value(it.key(), {0, 0, 0});
            for (int i = 0; i < 3; ++i)
                expect(it.value()[i] <= allowed[i], "the re-check wrote rows the changed orders do not explain: "
                                                        + describe(changedRun.written).toStdString());
        }
        expect(db.count(QStringLiteral("select count(*) from log_kalvora where versiune > 1")) == flagged,
               "the log does not hold a new version of each changed order");

        fetchMs.push_back(fetchRun.ms);
        sameMs.push_back(sameRun.ms);
        changedMs.push_back(changedRun.ms);
        std::printf("  round %d: fetch %.0f ms, re-check nothing changed %.0f ms, re-check 1 %% changed %.0f ms\n", round + 1,
                    fetchRun.ms, sameRun.ms, changedRun.ms);
        std::fflush(stdout);
    }

    const double fetch = median(fetchMs), same = median(sameMs), changed = median(changedMs);
    const int pages = fetchRun.pages;
    std::printf("\nbench_recheck: %d days x %d orders a day (%d orders) at our order service, %d rounds on fresh "
                "databases, medians\n", kDays, kOrdersADay, kOrders, kRounds);
    std::printf("  %-38s | %9s | %5s | %8s | %6s\n", "", "time", "pages", "ms/page", "ratio");
    std::printf("  %-38s | %6.0f ms | %5d | %8.2f | %6s\n", "fetch into an empty log (baseline)", fetch, pages,
                fetch / pages, "1.00x");
    std::printf("  %-38s | %6.0f ms | %5d | %8.2f | %5.2fx\n", "re-check, nothing changed", same, sameRun.pages,
                same / sameRun.pages, same / fetch);
    std::printf("  %-38s | %6.0f ms | %5d | %8.2f | %5.2fx\n", "re-check, 1 % changed", changed, changedRun.pages,
                changed / changedRun.pages, changed / fetch);
    std::printf("  orders on the re-check's pages: %d (an order of a page's last second is asked again with the next)\n",
                changedRun.result.ordersSeen);
    std::printf("  rows written by the re-check, nothing changed: %s (rows: %lld)\n",
                describe(sameRun.written).toUtf8().constData(), qlonglong(rowsIn(sameRun.written)));
    std::printf("  rows written by the re-check, 1 %% changed (%lld changed, %lld cancelled, found exactly): %s "
                "(rows: %lld, at most %d explained)\n",
                qlonglong(shop.changed.size()), qlonglong(shop.cancelled.size()), describe(changedRun.written).toUtf8().constData(),
                qlonglong(rowsIn(changedRun.written)), 2 * flagged);

    // The pages grow with the orders: a full page brings pageSize orders, of which those of its last
    // second come again with the next page.
    const double ordersAPage = double(changedRun.result.ordersSeen) / changedRun.pages;
    const double newOrdersAPage = double(kOrders) / changedRun.pages;
    std::printf("\n  cost of a re-check of %d days, computed from the page size (%d) and the measured %.1f new orders "
                "a page (%.1f on the page) and %.2f ms a page:\n",
                kDays, OrderFetch::pageSize, newOrdersAPage, ordersAPage, changed / changedRun.pages);
    std::printf("  %14s | %16s | %23s | %18s | %22s\n", "orders a day", "pages a re-check", "pages per day of orders",
                "time a re-check", "pages a day, hourly");
    for (const int aDay : {100, 1000, 10000}) {
        const double reCheckPages = std::ceil(double(kDays) * aDay / newOrdersAPage);
        std::printf("  %14d | %16.0f | %23.2f | %15.1f s | %22.0f\n", aDay, reCheckPages, aDay / newOrdersAPage,
                    reCheckPages * changed / changedRun.pages / 1000, 24 * reCheckPages);
    }
    std::printf("  (computed, not measured; time at this machine's measured ms a page)\n\n");

    const bool met = changed <= kTarget * fetch && same <= kTarget * fetch;
    std::printf("  target: re-check at most %.1fx the fetch of the same pages: %s; rows written only for the changed "
                "orders: met\n",
                kTarget, met ? "met" : "MISSED");
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        return run();
    } catch (const AppError &e) {
        std::fprintf(stderr, "bench_recheck: %s\n", e.message().toUtf8().constData());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_recheck: %s\n", e.what());
    }
    return 1;
}
