// The re-check of recent orders as the order library runs it, in a QCoreApplication: the order
// service changes and cancels orders, some before their import and some after, and the re-check
// must report exactly those, write nothing for the others, and nothing at all when asked again.

#include "OrderServiceProcess.h"
#include "ServiceOrder.h"
#include "TestCluster.h"
#include "OrderFetch.h"
#include "CompanyWorkLock.h"
#include "AppError.h"
#include "PgConnection.h"
#include "PgQuery.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

class TstRecheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recheckReportsExactlyWhatChanged();
    void recheckWaitsForTheCompanyLock();
    void recheckEndedEarlyKeepsWhatItLogged_data();
    void recheckEndedEarlyKeepsWhatItLogged();
    void fetchReportsWhatItReadsAgainChanged();

private:
    // Everything the order log and the ERP documents hold, row versions included: equal texts
    // mean nothing was written.
    QString state() const;
    // The re-check history, a row a re-check, oldest first.
    QString history() const;
    QString applicationName() const;

    std::unique_ptr<TestDb> erp;
    std::unique_ptr<PgConnection> conKyv;
};

void TstRecheck::init()
{
    erp = std::make_unique<TestDb>();
    conKyv = std::make_unique<PgConnection>(QStringLiteral("conKyv"));
    erp->configure(*conKyv);
    conKyv->setDisconnectedMode(true);
}

void TstRecheck::cleanup()
{
    conKyv.reset();
    erp.reset();
}

QString TstRecheck::state() const
{
    return erp->scalar(QStringLiteral(
        "select concat_ws(' | ', "
        "(select string_agg(concat_ws(',', id_doc, xmin, versiune, modificare_dupa_import), ';' order by id_doc) from log_kalvora), "
        "(select string_agg(concat_ws(',', id_doc, versiune, xmin), ';' order by id_doc, versiune) from log_kalvora_versiune), "
        "(select string_agg(concat_ws(',', nr_doc, xmin, id_doc_kalvora), ';' order by nr_doc) from doc), "
        "(select string_agg(concat_ws(',', nr_doc, scv, xmin), ';' order by nr_doc, scv) from doc_poz), "
        "(select count(*) from log_kalvora_preluare))"));
}

QString TstRecheck::history() const
{
    return erp->scalar(QStringLiteral(
        "select string_agg(concat_ws(' ', sursa, coalesce(emitent, '-'), zile, pagini, comenzi_vazute, modificate, anulate, "
        "coalesce(eroare, '-'), data_start <= data_sfarsit), '; ' order by id) from log_kalvora_reverificare"));
}

QString TstRecheck::applicationName() const
{
    const PgResult rows = conKyv->exec("select current_setting('application_name')");
    return QString::fromUtf8(rows.value(0, 0));
}

// 250 recent orders a second apart from five days ago, and one confirmed 20 days ago, all fetched;
// orders 11-13 and 21-22 imported. The shop then changes 1, 2 (before their import) and 11-13
// (after), cancels 31 (before) and 21, 22 (after), and changes the old order, which lies beyond
// the 14 days the re-check asks again.
void TstRecheck::recheckReportsExactlyWhatChanged()
{
    OrderServiceProcess service;
    erp->setServiceConfig(service.url(), service.token());
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 5 * 86400;
    const qint64 oldId = 1001;
    QJsonArray orders = ServiceOrder::range(1, t0, 250);
    orders.append(ServiceOrder::json(oldId, t0 - 15 * 86400, {QStringLiteral("SKU-1")}));
    service.setOrders(orders);

    OrderFetch fetch(conKyv.get());
    const FetchResult fetched = fetch.fetchFrom(t0 - 15 * 86400, service.url(), service.token());
    QCOMPARE(fetched.ordersNew, 251);

    erp->exec(QStringLiteral(
        "insert into eu (denumire, moneda_nationala) select 'Firma Test SRL', 'RON' where not exists (select from eu);"
        "insert into emitent (emitent, este_operator) values ('op1', true);"
        "insert into articol (articol, um, cod_art) values ('Articol 1', 'buc', 'SKU-1');"));
    for (const int id : {11, 12, 13, 21, 22})
        erp->exec(QStringLiteral("select * from o_kalvora_doc_cmd_c_ins(%1, 'op1')").arg(id));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc where id_doc_kalvora is not null")), 5);

    QJsonArray changes;
    const QJsonArray twoPieces{QJsonObject{{QStringLiteral("name"), QStringLiteral("Produs SKU-1")},
                                           {QStringLiteral("sku"), QStringLiteral("SKU-1")},
                                           {QStringLiteral("quantity"), 2},
                                           {QStringLiteral("price_brutto"), 10},
                                           {QStringLiteral("tax_rate"), 19}}};
    for (const int id : {1, 11})
        changes.append(QJsonObject{{QStringLiteral("order_id"), id}, {QStringLiteral("products"), twoPieces}});
    for (const int id : {2, 12})
        changes.append(QJsonObject{{QStringLiteral("order_id"), id},
                                   {QStringLiteral("buyer"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Alt client")}}}});
    changes.append(QJsonObject{{QStringLiteral("order_id"), 13}, {QStringLiteral("currency"), QStringLiteral("EUR")}});
    changes.append(QJsonObject{{QStringLiteral("order_id"), oldId}, {QStringLiteral("products"), twoPieces}});
    service.changeOrders(changes);
    service.cancelOrders({31, 21, 22});

    const QString documentsBefore = erp->scalar(QStringLiteral(
        "select concat_ws(' | ', (select string_agg(concat_ws(',', nr_doc, xmin), ';' order by nr_doc) from doc), "
        "(select string_agg(concat_ws(',', nr_doc, scv, xmin), ';' order by nr_doc, scv) from doc_poz))"));
    const int versionsBefore = erp->count(QStringLiteral("select count(*) from log_kalvora_versiune"));
    const int historyBefore = erp->count(QStringLiteral("select count(*) from log_kalvora_preluare"));

    PgQuery dsConfigKalvora(conKyv.get(), QStringLiteral("dsConfigKalvora"));
    OrderFetch::configureConfigQuery(dsConfigKalvora);
    QList<int> pagesSeen;
    fetch.onPage = [&](const FetchResult &soFar) { pagesSeen << soFar.ordersFetched; };
    const RecheckResult first = fetch.recheckRecent(dsConfigKalvora, nullptr, QStringLiteral("op1"));

    QCOMPARE(first.days, 14);
    // Each page after a full one starts at its predecessor's last second, as the fetch does.
    QCOMPARE(first.pages, 3);
    QCOMPARE(first.ordersSeen, 100 + 100 + 52);
    QCOMPARE(pagesSeen, (QList<int>{100, 200, 252}));
    QVERIFY(!first.stopped);
    QCOMPARE(first.warnings, QStringList());
    QCOMPARE(first.changed, (QList<qint64>{1, 2, 11, 12, 13}));
    QCOMPARE(first.cancelled, (QList<qint64>{21, 22, 31}));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_versiune")), versionsBefore + 8);
    QCOMPARE(erp->scalar(QStringLiteral(
                 "select string_agg(id_doc || ' ' || modificare_dupa_import, ', ' order by id_doc) from log_kalvora "
                 "where modificare_dupa_import is not null")),
             QStringLiteral("11 modificata dupa import, 12 modificata dupa import, 13 modificata dupa import, "
                            "21 anulata dupa import, 22 anulata dupa import"));
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc::text, ',' order by id_doc) from log_kalvora where anulata")),
             QStringLiteral("21,22,31"));
    // The old order lies beyond the days asked again: its change waits.
    QCOMPARE(erp->count(QStringLiteral("select versiune from log_kalvora where id_doc = %1").arg(oldId)), 1);
    // The re-check is no fetch of new orders: the fetch history stays, and the ERP documents too.
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_preluare")), historyBefore);
    QCOMPARE(erp->scalar(QStringLiteral(
                 "select concat_ws(' | ', (select string_agg(concat_ws(',', nr_doc, xmin), ';' order by nr_doc) from doc), "
                 "(select string_agg(concat_ws(',', nr_doc, scv, xmin), ';' order by nr_doc, scv) from doc_poz))")),
             documentsBefore);
    // The work lock was given back.
    QCOMPARE(erp->count(QStringLiteral("select count(*) from pg_locks where locktype = 'advisory' "
                                       "and database = (select oid from pg_database where datname = current_database())")), 0);

    // It keeps its own history instead: who, which program, how far back, what it saw and found.
    const QString program = applicationName();
    QCOMPARE(history(), QStringLiteral("%1 op1 14 3 252 5 3 - t").arg(program));

    const QString afterFirst = state();
    const RecheckResult second = fetch.recheckRecent(dsConfigKalvora);
    QCOMPARE(second.pages, 3);
    QCOMPARE(second.ordersSeen, 252);
    QCOMPARE(second.changed, QList<qint64>());
    QCOMPARE(second.cancelled, QList<qint64>());
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_versiune")), versionsBefore + 8);
    QCOMPARE(state(), afterFirst);
    QCOMPARE(history(), QStringLiteral("%1 op1 14 3 252 5 3 - t; %1 - 14 3 252 0 0 - t").arg(program));
}

// A re-check takes the company's work lock as the fetch does: while another worker holds it, the
// re-check refuses and asks the service nothing.
void TstRecheck::recheckWaitsForTheCompanyLock()
{
    OrderServiceProcess service;
    erp->setServiceConfig(service.url(), service.token());
    service.setOrders(ServiceOrder::range(1, QDateTime::currentSecsSinceEpoch() - 86400, 10));

    PgConnection other(QStringLiteral("other"));
    erp->configure(other);
    CompanyWorkLock held(other);

    OrderFetch fetch(conKyv.get());
    PgQuery dsConfigKalvora(conKyv.get(), QStringLiteral("dsConfigKalvora"));
    OrderFetch::configureConfigQuery(dsConfigKalvora);
    QVERIFY_THROWS_EXCEPTION(CompanyWorkLock::Busy, fetch.recheckRecent(dsConfigKalvora));
    QCOMPARE(service.requests().size(), 0);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora")), 0);
}

// 150 orders fetched, then the shop changes order 5 (first page) and order 150 (second page); the
// re-check ends after its first page, by a stop asked or by the service failing. The first page's
// change is logged either way, the second's is not, and the work lock is given back.
void TstRecheck::recheckEndedEarlyKeepsWhatItLogged_data()
{
    QTest::addColumn<bool>("stop");   // false: the service fails the second page

    QTest::newRow("a stop asked after the first page") << true;
    QTest::newRow("the service failing the second page") << false;
}

void TstRecheck::recheckEndedEarlyKeepsWhatItLogged()
{
    QFETCH(bool, stop);
    OrderServiceProcess service;
    erp->setServiceConfig(service.url(), service.token());
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 3 * 86400;
    service.setOrders(ServiceOrder::range(1, t0, 150));
    OrderFetch fetch(conKyv.get());
    QCOMPARE(fetch.fetchFrom(t0, service.url(), service.token()).ordersNew, 150);

    QJsonArray changes;
    for (const int id : {5, 150})
        changes.append(QJsonObject{{QStringLiteral("order_id"), id}, {QStringLiteral("currency"), QStringLiteral("EUR")}});
    service.changeOrders(changes);
    service.reset();

    PgQuery dsConfigKalvora(conKyv.get(), QStringLiteral("dsConfigKalvora"));
    OrderFetch::configureConfigQuery(dsConfigKalvora);
    int pages = 0;
    fetch.onPage = [&](const FetchResult &) { ++pages; };
    if (stop) {
        fetch.stopRequested = [&] { return pages > 0; };
        const RecheckResult result = fetch.recheckRecent(dsConfigKalvora);
        QVERIFY(result.stopped);
        QCOMPARE(result.pages, 1);
        QCOMPARE(result.ordersSeen, 100);
        QCOMPARE(result.changed, (QList<qint64>{5}));
        QCOMPARE(result.cancelled, QList<qint64>());
    } else {
        service.setFault(QJsonObject{{QStringLiteral("page"), 2}, {QStringLiteral("status"), 500}});
        QVERIFY_THROWS_EXCEPTION(AppError, fetch.recheckRecent(dsConfigKalvora));
        QCOMPARE(pages, 1);
    }
    // Kept in the history either way, with why it ended and the change it found.
    QCOMPARE(erp->scalar(QStringLiteral("select concat_ws(' ', pagini, comenzi_vazute, modificate, anulate, "
                                        "case when eroare like '%eroarea HTTP 500%' then 'eroare 500' else eroare end) "
                                        "from log_kalvora_reverificare")),
             stop ? QStringLiteral("1 100 1 0 Reverificare oprita la cerere.") : QStringLiteral("1 100 1 0 eroare 500"));
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc::text, ',' order by id_doc) from log_kalvora where versiune > 1")),
             QStringLiteral("5"));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from pg_locks where locktype = 'advisory' "
                                       "and database = (select oid from pg_database where datname = current_database())")), 0);
}

// The fetch of new orders asks again for the latest second it logged: the orders of that second
// that the shop changed or cancelled meanwhile come back with it, and it names them as the
// re-check would. Orders 1-5 a second apart, 6 in the second of 5; the shop then changes 5 and 2
// and cancels 6. The fetch reads 5 and 6 again, not 2, which waits for the re-check.
void TstRecheck::fetchReportsWhatItReadsAgainChanged()
{
    OrderServiceProcess service;
    erp->setServiceConfig(service.url(), service.token());
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 2 * 86400;
    QJsonArray orders = ServiceOrder::range(1, t0, 5);
    orders.append(ServiceOrder::json(6, t0 + 4, {QStringLiteral("SKU-1")}));
    service.setOrders(orders);

    PgQuery dsConfigKalvora(conKyv.get(), QStringLiteral("dsConfigKalvora"));
    OrderFetch::configureConfigQuery(dsConfigKalvora);
    OrderFetch fetch(conKyv.get());
    const FetchResult first = fetch.fetchNew(dsConfigKalvora);
    QCOMPARE(first.ordersNew, 6);
    QCOMPARE(first.changed, QList<qint64>());
    QCOMPARE(first.cancelled, QList<qint64>());

    QJsonArray changes;
    for (const int id : {5, 2})
        changes.append(QJsonObject{{QStringLiteral("order_id"), id}, {QStringLiteral("currency"), QStringLiteral("EUR")}});
    service.changeOrders(changes);
    service.cancelOrders({6});

    const FetchResult second = fetch.fetchNew(dsConfigKalvora);
    QCOMPARE(second.pages, 1);
    QCOMPARE(second.ordersFetched, 2);
    QCOMPARE(second.ordersNew, 0);
    QCOMPARE(second.changed, (QList<qint64>{5}));
    QCOMPARE(second.cancelled, (QList<qint64>{6}));
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc || ':' || versiune || ':' || anulata, ',' order by id_doc) "
                                        "from log_kalvora where versiune > 1")),
             QStringLiteral("5:2:false,6:2:true"));

    // Asked once more, the same second brings nothing new to tell.
    const FetchResult third = fetch.fetchNew(dsConfigKalvora);
    QCOMPARE(third.ordersFetched, 2);
    QCOMPARE(third.changed, QList<qint64>());
    QCOMPARE(third.cancelled, QList<qint64>());

    // The re-check finds the one the fetch could not reach.
    const RecheckResult recheck = fetch.recheckRecent(dsConfigKalvora);
    QCOMPARE(recheck.changed, (QList<qint64>{2}));
    QCOMPARE(recheck.cancelled, QList<qint64>());
    QCOMPARE(erp->count(QStringLiteral("select count(*) from pg_locks where locktype = 'advisory' "
                                       "and database = (select oid from pg_database where datname = current_database())")), 0);
}

QTEST_GUILESS_MAIN(TstRecheck)
#include "tst_recheck.moc"
