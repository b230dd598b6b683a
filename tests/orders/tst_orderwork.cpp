// The fetch and the bulk import as the order library runs them, in a QCoreApplication: no window,
// no widget linked. What they return is checked against what the database holds.

#include "OrderServiceProcess.h"
#include "ServiceOrder.h"
#include "TestCluster.h"
#include "orders/OrderFetch.h"
#include "orders/OrderImport.h"
#include "platform/AppError.h"
#include "platform/db/PgConnection.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

QJsonObject order(qint64 id, qint64 confirmed, const QString &sku)
{
    return ServiceOrder::json(id, confirmed, sku.isEmpty() ? QStringList() : QStringList{sku});
}

// Orders 1..count, a second apart from t0, each with one product of the given SKU.
QJsonArray ordersFrom(qint64 t0, int count)
{
    QJsonArray orders;
    for (int i = 0; i < count; ++i)
        orders.append(order(i + 1, t0 + i, QStringLiteral("SKU-1")));
    return orders;
}

QString pageText(const QJsonArray &orders)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("SUCCESS")},
                                                       {QStringLiteral("orders"), orders}})
                                 .toJson(QJsonDocument::Compact));
}

} // namespace

class TstOrderWork : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fetchReturnsWhatItDid();
    void fetchFailureKeepsEarlierPages();
    void bulkImportReturnsItsCounts();
    void bulkImportStops();

private:
    std::unique_ptr<TestDb> erp;
    std::unique_ptr<PgConnection> conKyv;
};

void TstOrderWork::init()
{
    erp = std::make_unique<TestDb>();
    conKyv = std::make_unique<PgConnection>(QStringLiteral("conKyv"));
    erp->configure(*conKyv);
    conKyv->setDisconnectedMode(true);
}

void TstOrderWork::cleanup()
{
    conKyv.reset();
    erp.reset();
}

// 250 orders at the service, the first 30 already logged: three pages, 223 orders on them (the
// latest logged second is asked for again, and so is each page's last second), 220 new.
void TstOrderWork::fetchReturnsWhatItDid()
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

void TstOrderWork::fetchFailureKeepsEarlierPages()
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

// Orders of every kind in one walk: good ones, one that names an unknown article, one without
// products, one imported before the walk, and one listed twice.
void TstOrderWork::bulkImportReturnsItsCounts()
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
    QVERIFY(!import.dsLogKalvoraUnu.isOpen());
    // Every attempt is in the history with its outcome, under the user and the program that made
    // it; an order skipped for its document was not attempted.
    const QString program = QCoreApplication::applicationName();
    QCOMPARE(erp->scalar("select string_agg(concat_ws(' ', id_doc, rezultat, emitent, sursa, kyv_nr_doc is not null, "
                         "err = (select err_la_import from log_kalvora l where l.id_doc = h.id_doc)), ',' order by id) "
                         "from log_kalvora_import h where id_doc <> 5"),
             QStringLiteral("1 importat ion %1 t,2 esuat ion %1 f t,3 esuat ion %1 f t,4 importat ion %1 t").arg(program));
}

void TstOrderWork::bulkImportStops()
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

QTEST_GUILESS_MAIN(TstOrderWork)
#include "tst_orderwork.moc"
