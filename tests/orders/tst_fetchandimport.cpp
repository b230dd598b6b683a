// The fetch and the bulk import as the order library runs them, in a QCoreApplication: no window,
// no widget linked. What they return is checked against what the database holds.

#include "OrderServiceProcess.h"
#include "ServiceOrder.h"
#include "TestCluster.h"
#include "OrderFetch.h"
#include "OrderImport.h"
#include "OrderSync.h"
#include "AppError.h"
#include "PgConnection.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

QJsonObject order(qint64 id, qint64 confirmed, const QString &sku)
{
    return ServiceOrder::json(id, confirmed, sku.isEmpty() ? QStringList() : QStringList{sku});
}

// Orders 1..count, a second apart from t0, each with one product of the SKU "SKU-1".
QJsonArray ordersFrom(qint64 t0, int count)
{
    return ServiceOrder::range(1, t0, count);
}

QString pageText(const QJsonArray &orders)
{
    return ServiceOrder::page(orders);
}

} // namespace

class TstFetchAndImport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fetchReturnsWhatItDid();
    void fetchFailureKeepsEarlierPages();
    void nextPageStartsWhereTheLogStands_data();
    void nextPageStartsWhereTheLogStands();
    void ordersKeptAsideDoNotStopTheFetch();
    void bulkImportReturnsItsCounts();
    void bulkImportStops();
    void cancelledOrdersAreSkippedNotFailed();
    void syncRunsSayWhatIsNew();

private:
    std::unique_ptr<TestDb> erp;
    std::unique_ptr<PgConnection> conKyv;
};

void TstFetchAndImport::init()
{
    erp = std::make_unique<TestDb>();
    conKyv = std::make_unique<PgConnection>(QStringLiteral("conKyv"));
    erp->configure(*conKyv);
    conKyv->setDisconnectedMode(true);
}

void TstFetchAndImport::cleanup()
{
    conKyv.reset();
    erp.reset();
}

// 250 orders at the service, the first 30 already logged: three pages, 223 orders on them (the
// latest logged second is asked for again, and so is each page's last second), 220 new.
void TstFetchAndImport::fetchReturnsWhatItDid()
{
    OrderServiceProcess service;
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 5 * 86400;
    service.setOrders(ordersFrom(t0, 250));
    OrderFetch fetch(conKyv.get());
    fetch.o_kalvora_log_ins.setParam(QStringLiteral("pjson"), pageText(ordersFrom(t0, 30)));
    fetch.o_kalvora_log_ins.execute();
    QCOMPARE(fetch.startSeconds(), t0 + 29);

    QList<int> pagesSeen;
    fetch.onPage = [&](const FetchResult &soFar) { pagesSeen << soFar.ordersFetched; };
    const FetchResult result = fetch.fetchFrom(fetch.startSeconds(), service.url(), service.token());

    QCOMPARE(result.pages, 3);
    QCOMPARE(result.ordersFetched, 100 + 100 + 23);
    QCOMPARE(result.ordersNew, 220);
    QCOMPARE(result.warnings, QStringList());
    QCOMPARE(pagesSeen, (QList<int>{100, 200, 223}));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora")), 250);
    QCOMPARE(fetch.startSeconds(), t0 + 249);
    // The fetch history keeps it, and the orders logged since it started are the new ones.
    QCOMPARE(erp->scalar("select concat_ws(' ', pagini, comenzi_preluate, comenzi_noi, coalesce(eroare, '-')) "
                         "from log_kalvora_preluare"),
             QStringLiteral("3 223 220 -"));
    const QString started = OrderFetch::lastFetchStart(*conKyv);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora "
                                       "where data_log >= to_timestamp('%1', 'DD.MM.YYYY HH24:MI:SS.US')::timestamp")
                            .arg(started)), 220);
}

void TstFetchAndImport::fetchFailureKeepsEarlierPages()
{
    OrderServiceProcess service;
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 5 * 86400;
    service.setOrders(ordersFrom(t0, 150));
    service.setFault(QJsonObject{{QStringLiteral("page"), 2}, {QStringLiteral("status"), 404}});

    OrderFetch fetch(conKyv.get());
    QVERIFY(OrderFetch::lastFetchStart(*conKyv).isEmpty());
    QVERIFY_THROWS_EXCEPTION(AppError, fetch.fetchFrom(t0, service.url(), service.token()));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora")), 100);
    // A fetch that stopped is kept with its error: the page it logged came with it.
    QCOMPARE(erp->scalar("select concat_ws(' ', pagini, comenzi_preluate, eroare like '%StatusCode = 404%') "
                         "from log_kalvora_preluare"),
             QStringLiteral("1 100 t"));
    QVERIFY(!OrderFetch::lastFetchStart(*conKyv).isEmpty());
}

// After a full page the next one starts at the latest plausible confirmation the log holds once
// the page is logged, whatever that page held. The service holds orders 1..100, a second apart
// from t0 (the one named in the table dated in year 3000 instead); the table's orders are logged
// before the fetch.
void TstFetchAndImport::nextPageStartsWhereTheLogStands_data()
{
    QTest::addColumn<qint64>("loggedId");          // 0: none
    QTest::addColumn<qint64>("loggedOffset");      // its confirmation, seconds after t0
    QTest::addColumn<qint64>("implausibleId");     // 0: none
    QTest::addColumn<qint64>("expectedOffset");    // the second page's start, seconds after t0

    QTest::newRow("the page's latest order") << 0LL << 0LL << 0LL << 99LL;
    QTest::newRow("an implausible time on the page sets nothing") << 0LL << 0LL << 100LL << 98LL;
    QTest::newRow("an order logged before with a later time") << 500LL << 300LL << 0LL << 300LL;
    QTest::newRow("an order logged later, sent again earlier") << 50LL << 300LL << 0LL << 99LL;
    QTest::newRow("an implausible time sent again keeps the logged one") << 100LL << 300LL << 100LL << 300LL;
}

void TstFetchAndImport::nextPageStartsWhereTheLogStands()
{
    QFETCH(qint64, loggedId);
    QFETCH(qint64, loggedOffset);
    QFETCH(qint64, implausibleId);
    QFETCH(qint64, expectedOffset);

    OrderServiceProcess service;
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 5 * 86400;
    constexpr qint64 yearThreeThousand = 32503680000;
    QJsonArray orders;
    for (qint64 id = 1; id <= 100; ++id)
        orders.append(order(id, id == implausibleId ? yearThreeThousand : t0 + id - 1, QStringLiteral("SKU-1")));
    service.setOrders(orders);
    OrderFetch fetch(conKyv.get());
    if (loggedId > 0) {
        fetch.o_kalvora_log_ins.setParam(QStringLiteral("pjson"), pageText({order(loggedId, t0 + loggedOffset, QStringLiteral("SKU-1"))}));
        fetch.o_kalvora_log_ins.execute();
    }

    const FetchResult result = fetch.fetchFrom(t0, service.url(), service.token());

    QCOMPARE(result.pages, 2);
    QStringList starts;
    for (const QJsonValue &request : service.requests())
        starts << request[QStringLiteral("body")].toString().section(QStringLiteral("\"date_confirmed_from\": "), 1).section(u',', 0, 0);
    QCOMPARE(starts, (QStringList{QString::number(t0), QString::number(t0 + expectedOffset)}));
    QCOMPARE(fetch.startSeconds(), t0 + expectedOffset);
}

// Orders of every kind in one walk: good ones, one that names an unknown article, one without
// products, one imported before the walk, and one listed twice.
// A full first page whose last three orders cannot be logged as sent (a \u0000, a lone surrogate,
// an Infinity), then 150 good orders: one fetch brings every good order, keeps the three aside
// with their reasons and texts, and the next fetch starts after them.
void TstFetchAndImport::ordersKeptAsideDoNotStopTheFetch()
{
    OrderServiceProcess service;
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 5 * 86400;
    QStringList firstPage;
    for (int i = 0; i < 97; ++i)
        firstPage << QString::fromUtf8(QJsonDocument(order(i + 1, t0 + i, QStringLiteral("SKU-1"))).toJson(QJsonDocument::Compact));
    const QString good98 = QString::fromUtf8(QJsonDocument(order(98, t0 + 97, QStringLiteral("SKU-1"))).toJson(QJsonDocument::Compact));
    QString withNul = good98;
    withNul.replace(QStringLiteral("\"name\":\""), QStringLiteral("\"name\":\"A\\u0000"));
    QString withSurrogate = QString(good98).replace(QStringLiteral("\"order_id\":98"), QStringLiteral("\"order_id\":99"))
                                .replace(QString::number(t0 + 97), QString::number(t0 + 98))
                                .replace(QStringLiteral("\"name\":\""), QStringLiteral("\"name\":\"\\udc01"));
    QString withInfinity = QString(good98).replace(QStringLiteral("\"order_id\":98"), QStringLiteral("\"order_id\":100"))
                               .replace(QString::number(t0 + 97), QString::number(t0 + 99));
    withInfinity.replace(QRegularExpression(QStringLiteral("\"quantity\":[0-9.]+")), QStringLiteral("\"quantity\":Infinity"));
    QVERIFY(withNul != good98 && withSurrogate.contains(QStringLiteral("udc01")) && withInfinity.contains(QStringLiteral("Infinity")));
    firstPage << withNul << withSurrogate << withInfinity;
    const QString page1 = QStringLiteral("{\"status\":\"SUCCESS\",\"orders\":[") + firstPage.join(QLatin1Char(','))
        + QStringLiteral("]}");
    QJsonArray later;
    for (int i = 0; i < 150; ++i)
        later.append(order(101 + i, t0 + 100 + i, QStringLiteral("SKU-1")));
    service.setOrders(later);
    service.setFault(QJsonObject{{QStringLiteral("page"), 1},
                                 {QStringLiteral("raw_base64"), QString::fromLatin1(page1.toUtf8().toBase64())}});

    OrderFetch fetch(conKyv.get());
    const FetchResult result = fetch.fetchFrom(t0, service.url(), service.token());

    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora where cmd_c_json is not null")), 97 + 150);
    QCOMPARE(result.keptAside.size(), 3);
    QStringList reasons;
    for (const FetchResult::KeptAside &aside : result.keptAside) {
        QVERIFY(aside.isNew);
        reasons << aside.orderId + QLatin1Char(' ') + aside.reason.section(QLatin1Char(' '), 0, 3);
    }
    QCOMPARE(reasons, (QStringList{QStringLiteral("98 campul buyer.name contine caracterul"),
                                   QStringLiteral("99 campul buyer.name contine un"),
                                   QStringLiteral("100 campul products[0].quantity are valoarea")}));
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc::text, ',' order by id_doc) from log_kalvora_respinsa")),
             QStringLiteral("98,99,100"));
    QCOMPARE(erp->scalar(QStringLiteral("select text_primit from log_kalvora_respinsa where id_doc = 100")), withInfinity);
    // Listed in the log with their reason, at their confirmation times.
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora where cmd_c_json is null "
                                       "and err_la_import like 'La preluare:%' and not data_confirmare_invalida")), 3);

    // The next fetch starts after them, and keeps them aside no more as new orders.
    QCOMPARE(fetch.startSeconds(), t0 + 249);
    const QJsonArray requests = service.requests();
    QVERIFY(requests.size() >= 3);
    QVERIFY(requests.at(1)[QStringLiteral("body")].toString().contains(QStringLiteral("\"date_confirmed_from\": %1,").arg(t0 + 99)));
}

void TstFetchAndImport::bulkImportReturnsItsCounts()
{
    erp->exec(QStringLiteral("insert into emitent(emitent) values ('ion');"
                             "insert into articol(articol, um, cod_art) values ('Cana', 'buc', 'SKU-1'), ('Farfurie', 'buc', 'SKU-2')"));
    const qint64 t = QDateTime::currentSecsSinceEpoch() - 3600;
    OrderFetch fetch(conKyv.get());
    fetch.o_kalvora_log_ins.setParam(QStringLiteral("pjson"),
                                     pageText({order(1, t, QStringLiteral("SKU-1")), order(2, t, QStringLiteral("SKU-404")),
                                               order(3, t, QString()), order(4, t, QStringLiteral("SKU-2")),
                                               order(5, t, QStringLiteral("SKU-2"))}));
    fetch.o_kalvora_log_ins.execute();
    erp->exec(QStringLiteral("select o_kalvora_doc_cmd_c_ins(5, 'ion')"));

    OrderImport import(conKyv.get());
    QList<qint64> afterImport;
    const OrderImport::BulkResult result =
        import.importAll({1, 2, 3, 4, 5, 1}, QStringLiteral("ion"), {},
                         [&](qint64 id, const OrderImport::Result &) { afterImport << id; });

    QCOMPARE(result.imported, 2);
    QCOMPARE(result.failed, 2);
    QCOMPARE(result.alreadyImported, 2);
    QVERIFY(!result.stopped);
    QCOMPARE(afterImport, (QList<qint64>{1, 2, 3, 4}));
    QCOMPARE(result.failures.size(), 2);
    QCOMPARE(result.failures.at(0).first, 2);
    QVERIFY2(result.failures.at(0).second.contains(u"SKU-404"), qPrintable(result.failures.at(0).second));
    QCOMPARE(result.failures.at(1).first, 3);
    // What came back is what the log holds.
    for (const auto &[id, text] : result.failures)
        QCOMPARE(erp->scalar(QStringLiteral("select err_la_import from log_kalvora where id_doc = %1").arg(id)), text);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc")), 3);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from (select id_doc_kalvora from doc group by 1 having count(*) > 1) d")), 0);
    // Every attempt is in the history with its outcome, under the user and the program that made
    // it; an order skipped for its document was not attempted.
    const QString program = QCoreApplication::applicationName();
    QCOMPARE(erp->scalar("select string_agg(concat_ws(' ', id_doc, rezultat, emitent, sursa, kyv_nr_doc is not null, "
                         "err = (select err_la_import from log_kalvora l where l.id_doc = h.id_doc)), ',' order by id) "
                         "from log_kalvora_import h where id_doc <> 5"),
             QStringLiteral("1 importat ion %1 t,2 esuat ion %1 f t,3 esuat ion %1 f t,4 importat ion %1 t").arg(program));
}

void TstFetchAndImport::bulkImportStops()
{
    erp->exec(QStringLiteral("insert into emitent(emitent) values ('ion');"
                             "insert into articol(articol, um, cod_art) values ('Cana', 'buc', 'SKU-1')"));
    const qint64 t = QDateTime::currentSecsSinceEpoch() - 3600;
    OrderFetch fetch(conKyv.get());
    fetch.o_kalvora_log_ins.setParam(QStringLiteral("pjson"), pageText(ordersFrom(t, 5)));
    fetch.o_kalvora_log_ins.execute();

    OrderImport import(conKyv.get());
    QList<int> asked;
    const OrderImport::BulkResult result = import.importAll({1, 2, 3, 4, 5}, QStringLiteral("ion"), [&](int k, int total, qint64) {
        asked << k;
        return !(k == 3 && total == 5);
    });
    QVERIFY(result.stopped);
    QCOMPARE(result.imported, 2);
    QCOMPARE(asked, (QList<int>{1, 2, 3}));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc")), 2);
}

// An order the shop cancelled before its import is no failure: a single import says why nothing was
// made and stores nothing; the walk skips it and counts it. Orders 1 and 5 plain, 2 cancelled, 3
// failed once on an unknown code and then cancelled, 4 imported and then cancelled; order 5 is
// cancelled while the walk runs, after it read its orders.
void TstFetchAndImport::cancelledOrdersAreSkippedNotFailed()
{
    erp->exec(QStringLiteral("insert into emitent(emitent) values ('ion');"
                             "insert into articol(articol, um, cod_art) values ('Cana', 'buc', 'SKU-1')"));
    const qint64 t = QDateTime::currentSecsSinceEpoch() - 3600;
    const auto cancelled = [](QJsonObject o) {
        o.insert(QStringLiteral("order_status"), QStringLiteral("cancelled"));
        return o;
    };
    const auto logPage = [&](const QJsonArray &orders) {
        erp->exec(QStringLiteral("select o_kalvora_log_ins('%1')").arg(pageText(orders).replace(u'\'', QStringLiteral("''"))));
    };
    logPage({order(1, t, QStringLiteral("SKU-1")), cancelled(order(2, t, QStringLiteral("SKU-1"))),
             order(3, t, QStringLiteral("SKU-404")), order(4, t, QStringLiteral("SKU-1")), order(5, t, QStringLiteral("SKU-1"))});
    OrderImport import(conKyv.get());
    QCOMPARE(import.importOrder(3, QStringLiteral("ion")).outcome, OrderImport::Outcome::Failed);
    QCOMPARE(import.importOrder(4, QStringLiteral("ion")).outcome, OrderImport::Outcome::Imported);
    logPage({cancelled(order(3, t, QStringLiteral("SKU-404"))), cancelled(order(4, t, QStringLiteral("SKU-1")))});
    const QString historyOf3 = erp->scalar(QStringLiteral("select string_agg(rezultat, ',') from log_kalvora_import where id_doc = 3"));
    const QString errorOf3 = erp->scalar(QStringLiteral("select err_la_import from log_kalvora where id_doc = 3"));

    const OrderImport::Result single = import.importOrder(2, QStringLiteral("ion"));
    QCOMPARE(single.outcome, OrderImport::Outcome::Cancelled);
    QVERIFY2(single.error.startsWith(QStringLiteral("Comanda a fost anulata in Kalvora (versiunea 1, preluata la ")),
             qPrintable(single.error));
    QVERIFY2(single.error.contains(QStringLiteral("nu se importa")), qPrintable(single.error));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_import where id_doc = 2")), 0);
    QCOMPARE(erp->scalar(QStringLiteral("select coalesce(err_la_import, '-') from log_kalvora where id_doc = 2")), QStringLiteral("-"));

    QList<qint64> afterImport;
    const OrderImport::BulkResult result = import.importAll(
        {1, 2, 3, 4, 5}, QStringLiteral("ion"),
        [&](int k, int, qint64) {
            if (k == 1)
                logPage({cancelled(order(5, t, QStringLiteral("SKU-1")))});
            return true;
        },
        [&](qint64 id, const OrderImport::Result &) { afterImport << id; });
    QCOMPARE(result.imported, 1);
    QCOMPARE(result.failed, 0);
    QCOMPARE(result.alreadyImported, 1);
    QCOMPARE(result.cancelled, 3);
    QCOMPARE(result.cancelledIds, (QList<qint64>{2, 3, 5}));
    QCOMPARE(afterImport, (QList<qint64>{1}));
    // Nothing of the cancelled ones was stored: the earlier failure of 3 stays as it was.
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(rezultat, ',') from log_kalvora_import where id_doc = 3")), historyOf3);
    QCOMPARE(erp->scalar(QStringLiteral("select err_la_import from log_kalvora where id_doc = 3")), errorOf3);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_import where id_doc in (2, 5)")), 0);
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc_kalvora::text, ',' order by id_doc_kalvora) from doc")),
             QStringLiteral("1,4"));
}

// Runs of the unattended sync over failures that stay: a failure is news once; an order waiting
// for a mapping is tried again exactly when a mapping mends it; one that cannot succeed as sent is
// not tried again; a transient failure is tried again and is news only when its tries are used.
void TstFetchAndImport::syncRunsSayWhatIsNew()
{
    erp->exec(QStringLiteral("insert into emitent(emitent) values ('ion');"
                             "insert into articol(articol, um, cod_art) values ('Cana', 'buc', 'SKU-1'), ('Lampa', 'buc', 'L-1')"));
    OrderServiceProcess service;
    erp->setServiceConfig(service.url(), service.token());
    const qint64 t = QDateTime::currentSecsSinceEpoch() - 3600;
    QJsonArray orders{order(1, t, QStringLiteral("SKU-1")), order(2, t + 1, QStringLiteral("SKU-404")),
                      order(3, t + 2, QString())};
    service.setOrders(orders);
    OrderSync sync(conKyv.get());
    struct Seen
    {
        int imported, failed, newFailures, skippedWaiting, skippedAttention;
        bool operator==(const Seen &) const = default;
    };
    const auto run = [&] {
        const OrderSync::Result r = sync.run(OrderSync::defaultDays, false, QStringLiteral("ion"));
        return Seen{r.imported, r.failed, r.newFailures, r.skippedWaitingForMapping, r.skippedNeedingAttention};
    };
    const auto show = [](const Seen &s) {
        return QStringLiteral("%1 %2 %3 %4 %5").arg(s.imported).arg(s.failed).arg(s.newFailures).arg(s.skippedWaiting)
            .arg(s.skippedAttention);
    };

    QCOMPARE(show(run()), show(Seen{1, 2, 2, 0, 0}));   // order 2 waits for a mapping, order 3 has no products
    QCOMPARE(erp->scalar("select string_agg(id_doc || ' ' || clasa, ',' order by id_doc) from log_kalvora_import "
                         "where rezultat = 'esuat'"),
             QStringLiteral("2 asteapta_asociere,3 necesita_interventie"));
    QCOMPARE(show(run()), show(Seen{0, 0, 0, 1, 1}));   // nothing new
    orders.append(order(4, t + 3, QStringLiteral("SKU-405")));
    service.setOrders(orders);
    QCOMPARE(show(run()), show(Seen{0, 1, 1, 1, 1}));   // a new failure
    erp->exec(QStringLiteral("select o_kalvora_cod_ins('SKU', 'SKU-404', 'Lampa', 'ion')"));
    QCOMPARE(show(run()), show(Seen{1, 0, 0, 1, 1}));   // the mapping mends order 2 alone
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc where id_doc_kalvora = 2")), 1);

    // Another session keeps documents from being written: each try of order 5 ends on the lock's
    // time-out, and its failure is still recorded.
    orders.append(order(5, t + 4, QStringLiteral("SKU-1")));
    service.setOrders(orders);
    erp->exec(QStringLiteral("alter database %1 set lock_timeout = '300ms'").arg(erp->name()));
    conKyv->disconnectNow();
    sync.run(OrderSync::defaultDays, true, QStringLiteral("ion"));   // fetched, not imported
    PgConnection holder(QStringLiteral("holder"));
    erp->configure(holder);
    holder.exec("begin");
    holder.exec("lock table doc in share mode");
    conKyv->disconnectNow();
    for (int tries = 1; tries <= OrderSync::transientTries; ++tries) {
        const Seen seen = run();
        QCOMPARE(show(seen), show(Seen{0, 1, tries == OrderSync::transientTries ? 1 : 0, 1, 1}));
    }
    QCOMPARE(show(run()), show(Seen{0, 0, 0, 1, 2}));   // its tries are used: it waits for the operator
    holder.exec("rollback");
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_import where id_doc = 5 and clasa = 'tranzitorie'")),
             OrderSync::transientTries);
}

QTEST_GUILESS_MAIN(TstFetchAndImport)
#include "tst_fetchandimport.moc"

