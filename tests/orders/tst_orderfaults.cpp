// The order work over a network that fails: the company's database is reached through
// wk-latencyproxy, which freezes (a path that stops carrying bytes) or resets. Every wait ends
// within the connection's bounds, the company's work lock is free again for the next worker, and
// no order is lost or imported twice; an import whose answer was lost after its commit is known
// as imported.

#include "LatencyProxyProcess.h"
#include "OrderServiceProcess.h"
#include "ServiceOrder.h"
#include "TestCluster.h"
#include "CompanyWorkLock.h"
#include "OrderFetch.h"
#include "OrderImport.h"
#include "OrderSync.h"
#include "DbError.h"
#include "PgConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Short bounds, so that the test waits seconds, not minutes; the program's own are documented.
constexpr int answerBoundMs = 3000;
constexpr int connectBoundS = 2;

} // namespace

class TstOrderFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void walkOverAFrozenNetwork();
    void fetchOverAFrozenNetwork();
    void resetAfterTheImportCommitted();
    void syncOverAFrozenNetwork();

private:
    std::unique_ptr<TestDb> erp;
    std::unique_ptr<LatencyProxyProcess> proxy;
    std::unique_ptr<PgConnection> conKyv;   // through the proxy
    std::unique_ptr<PgConnection> direct;   // another worker, on a network that works
};

void TstOrderFaults::init()
{
    erp = std::make_unique<TestDb>();
    erp->exec(QStringLiteral("insert into emitent(emitent) values ('ion');"
                             "insert into articol(articol, um, cod_art) values ('Cana', 'buc', 'SKU-1'), "
                             "('Transport', 'buc', 'TRANSPORT')"));
    const TestCluster &cluster = TestCluster::instance();
    proxy = std::make_unique<LatencyProxyProcess>(qEnvironmentVariable("WK_BIN_DIR") + "/tools/latencyproxy/wk-latencyproxy",
                                                  cluster.host(), cluster.port(), 0);
    conKyv = std::make_unique<PgConnection>(QStringLiteral("conKyv"));
    erp->configure(*conKyv);
    conKyv->setPort(proxy->port());
    conKyv->setPassword(LatencyProxyProcess::passwordFromPassFile(cluster.value(QStringLiteral("WK_PG_PASSFILE")),
                                                                  cluster.port(), cluster.user()));
    conKyv->setAnswerTimeout(answerBoundMs);
    conKyv->setConnectTimeout(connectBoundS);
    direct = std::make_unique<PgConnection>(QStringLiteral("direct"));
    erp->configure(*direct);
}

void TstOrderFaults::cleanup()
{
    conKyv.reset();
    direct.reset();
    proxy.reset();
    erp.reset();
}

// The network freezes in the middle of a bulk import: the walk ends with the lost connection
// within the bounds (an answer awaited, then a connect tried), the company is free for the next
// worker as soon as the network is back, and that worker's walk imports what is left, once.
void TstOrderFaults::walkOverAFrozenNetwork()
{
    OrderFetch log(direct.get());
    log.o_kalvora_log_ins.setParam(QStringLiteral("pjson"), ServiceOrder::page(ServiceOrder::range(1, QDateTime::currentSecsSinceEpoch() - 3600, 10)));
    log.o_kalvora_log_ins.execute();
    const QList<qint64> ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    OrderImport walk(conKyv.get());
    int imported = 0;
    QElapsedTimer frozenFor;
    bool lost = false;
    try {
        walk.importAll(ids, QStringLiteral("ion"), [&](int k, int, qint64) {
            if (k == 4) {
                proxy->freeze();
                frozenFor.start();
            }
            return true;
        }, [&](qint64, const OrderImport::Result &r) { imported += r.outcome == OrderImport::Outcome::Imported; });
    } catch (const DbError &e) {
        lost = e.connectionLost();
        QVERIFY2(e.message().startsWith(QStringLiteral("Conexiunea la baza de date s-a pierdut")), qPrintable(e.message()));
    }
    QVERIFY(lost);
    QVERIFY2(frozenFor.elapsed() < answerBoundMs + connectBoundS * 1000 + 5000, qPrintable(QString::number(frozenFor.elapsed())));
    QCOMPARE(imported, 3);

    // The network comes back: the frozen session is gone, and so is its lock.
    proxy->thaw();
    QElapsedTimer waited;
    waited.start();
    std::unique_ptr<CompanyWorkLock> next;
    while (!next && waited.elapsed() < 5000) {
        try {
            next = std::make_unique<CompanyWorkLock>(*direct);
        } catch (const CompanyWorkLock::Busy &) {
            QTest::qWait(100);
        }
    }
    QVERIFY2(next, "the company stayed locked after the network came back");
    next.reset();

    OrderImport again(direct.get());
    const OrderImport::BulkResult rest = again.importAll(ids, QStringLiteral("ion"));
    QCOMPARE(rest.alreadyImported + rest.imported, 10);
    QCOMPARE(rest.failed, 0);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc")), 10);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from (select id_doc_kalvora from doc group by 1 having count(*) > 1) d")), 0);
}

// The network freezes between two pages: the fetch ends with the lost connection within the
// bounds, what it logged stays, and the next fetch goes on from there.
void TstOrderFaults::fetchOverAFrozenNetwork()
{
    OrderServiceProcess service;
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 5 * 86400;
    service.setOrders(ServiceOrder::range(1, t0, 250));
    OrderFetch fetch(conKyv.get());
    QElapsedTimer frozenFor;
    fetch.onPage = [&](const FetchResult &soFar) {
        if (soFar.pages == 1) {
            proxy->freeze();
            frozenFor.start();
        }
    };
    try {
        fetch.fetchFrom(t0, service.url(), service.token());
        QFAIL("the fetch went on over a frozen network");
    } catch (const DbError &e) {
        QVERIFY2(e.connectionLost(), qPrintable(e.message()));
    }
    QVERIFY2(frozenFor.elapsed() < answerBoundMs + connectBoundS * 1000 + 5000, qPrintable(QString::number(frozenFor.elapsed())));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora")), 100);

    proxy->thaw();
    fetch.onPage = nullptr;
    const FetchResult rest = fetch.fetchFrom(fetch.startSeconds(), service.url(), service.token());
    QCOMPARE(rest.ordersNew, 150);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora")), 250);
}

// The import's answer is on its way back when the connection is reset: the document was
// committed, so the order is told and stored as imported, with no failure in its history.
void TstOrderFaults::resetAfterTheImportCommitted()
{
    OrderFetch log(direct.get());
    log.o_kalvora_log_ins.setParam(QStringLiteral("pjson"), ServiceOrder::page(ServiceOrder::range(7000151, QDateTime::currentSecsSinceEpoch() - 3600, 1)));
    log.o_kalvora_log_ins.execute();

    conKyv->setAnswerTimeout(10000);       // a slow network, not a dead one
    conKyv->setEventsWhileWaiting(true);   // the timer below fires while the call waits
    conKyv->exec("select 1");              // connected before the network slows down
    const PgConnection::Hold session(*conKyv);
    // One way 1.5 s: the call reaches the server at 1.5 s and commits at once, its answer would
    // come back at 3 s; the reset comes at 2.25 s.
    proxy->setDelay(1500);
    QTimer::singleShot(2250, [&] {
        proxy->abortLinks();
        proxy->setDelay(0);
    });
    OrderImport import(conKyv.get());
    const OrderImport::Result result = import.importOrder(7000151, QStringLiteral("ion"));

    QVERIFY2(result.outcome == OrderImport::Outcome::Imported, qPrintable(result.error));
    QVERIFY(result.lookedUp);
    QVERIFY(!import.lastDocument().trimmed().isEmpty());
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc where id_doc_kalvora = 7000151")), 1);
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(rezultat, ',') from log_kalvora_import")), QStringLiteral("importat"));
    QCOMPARE(erp->scalar(QStringLiteral("select coalesce(err_la_import, '') from log_kalvora where id_doc = 7000151")), QString());
}

// An unattended run whose network freezes after two orders: it ends with the lost connection
// within the bounds; the next run, on a network that works, starts at once (the company is free)
// and imports the rest, none twice.
void TstOrderFaults::syncOverAFrozenNetwork()
{
    OrderServiceProcess service;
    erp->setServiceConfig(service.url(), service.token());
    service.setOrders(ServiceOrder::range(1, QDateTime::currentSecsSinceEpoch() - 3600, 8));
    OrderSync sync(conKyv.get());
    int done = 0;
    QElapsedTimer frozenFor;
    sync.onOrder = [&](const OrderSync::OrderOutcome &) {
        if (++done == 2) {
            proxy->freeze();
            frozenFor.start();
        }
    };
    try {
        sync.run(OrderSync::defaultDays, false, QStringLiteral("ion"));
        QFAIL("the run went on over a frozen network");
    } catch (const DbError &e) {
        QVERIFY2(e.connectionLost(), qPrintable(e.message()));
    }
    QVERIFY2(frozenFor.elapsed() < answerBoundMs + connectBoundS * 1000 + 5000, qPrintable(QString::number(frozenFor.elapsed())));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc")), 2);

    proxy->thaw();
    OrderSync next(direct.get());
    QElapsedTimer started;
    started.start();
    const OrderSync::Result rest = next.run(OrderSync::defaultDays, false, QStringLiteral("ion"));
    QVERIFY2(started.elapsed() < 10000, qPrintable(QString::number(started.elapsed())));
    QCOMPARE(rest.imported, 6);
    QCOMPARE(rest.alreadyImported, 2);
    QCOMPARE(rest.failed, 0);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc")), 8);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_import where rezultat <> 'importat'")), 0);
}

QTEST_GUILESS_MAIN(TstOrderFaults)
#include "tst_orderfaults.moc"
