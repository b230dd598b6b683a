// The company's work lock when the session holding it breaks under a walk or a fetch: the holder
// takes it again on a new session, or stops when another worker has it meanwhile; two workers
// never work at once, and each one's counts are what it did.

#include "OrderServiceProcess.h"
#include "ServiceOrder.h"
#include "TestCluster.h"
#include "CompanyWorkLock.h"
#include "OrderFetch.h"
#include "OrderImport.h"
#include "AppError.h"
#include "PgConnection.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

class TstWorkLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void walkWhoseLockBreaks_data();
    void walkWhoseLockBreaks();
    void fetchWhoseLockBreaks();

private:
    void terminate(PgConnection &connection);
    QList<qint64> logOrders(int count);

    std::unique_ptr<TestDb> erp;
    std::unique_ptr<PgConnection> first;
    std::unique_ptr<PgConnection> second;
};

void TstWorkLock::init()
{
    erp = std::make_unique<TestDb>();
    erp->exec(QStringLiteral("insert into emitent(emitent) values ('w1'), ('w2');"
                             "insert into articol(articol, um, cod_art) values ('Cana', 'buc', 'SKU-1'), "
                             "('Transport', 'buc', 'TRANSPORT')"));
    first = std::make_unique<PgConnection>(QStringLiteral("first"));
    second = std::make_unique<PgConnection>(QStringLiteral("second"));
    erp->configure(*first);
    erp->configure(*second);
}

void TstWorkLock::cleanup()
{
    first.reset();
    second.reset();
    erp.reset();
}

// Ends the connection's session from the server's side, as an administrator or a network drop would.
void TstWorkLock::terminate(PgConnection &connection)
{
    const int pid = connection.backendPid();
    QVERIFY(pid > 0);
    QCOMPARE(erp->scalar(QStringLiteral("select pg_terminate_backend(%1, 5000)").arg(pid)), QStringLiteral("t"));
}

QList<qint64> TstWorkLock::logOrders(int count)
{
    OrderFetch fetch(first.get());
    fetch.o_kalvora_log_ins.setParam(QStringLiteral("pjson"), ServiceOrder::page(ServiceOrder::range(1, QDateTime::currentSecsSinceEpoch() - 3600, count)));
    fetch.o_kalvora_log_ins.execute();
    QList<qint64> ids;
    for (int i = 1; i <= count; ++i)
        ids << i;
    return ids;
}

void TstWorkLock::walkWhoseLockBreaks_data()
{
    QTest::addColumn<bool>("otherStillWorking");   // when the first walk comes back
    QTest::newRow("the other worker has finished") << false;
    QTest::newRow("the other worker still holds the lock") << true;
}

// The first walk's session is ended after its second order; the second worker walks the same
// orders meanwhile. When the first comes back it takes the lock again and goes on with what is
// left, or, while the second still holds the lock, stops with the reason.
void TstWorkLock::walkWhoseLockBreaks()
{
    QFETCH(bool, otherStillWorking);
    const QList<qint64> ids = logOrders(8);
    OrderImport walk1(first.get());
    OrderImport walk2(second.get());
    OrderImport::BulkResult result2;
    std::unique_ptr<CompanyWorkLock> othersLock;
    int imported1 = 0;
    bool lost = false;
    try {
        const OrderImport::BulkResult result1 = walk1.importAll(
            ids, QStringLiteral("w1"),
            [&](int k, int, qint64) {
                if (k == 3) {
                    terminate(*first);
                    if (otherStillWorking)
                        othersLock = std::make_unique<CompanyWorkLock>(*second);
                    else
                        result2 = walk2.importAll({3, 4, 5}, QStringLiteral("w2"));
                }
                return true;
            },
            [&](qint64, const OrderImport::Result &r) { imported1 += r.outcome == OrderImport::Outcome::Imported; });
        QCOMPARE(result1.imported, imported1);
        QCOMPARE(result1.imported + result1.alreadyImported, 8 - 3 + 3);
    } catch (const CompanyWorkLock::Lost &e) {
        lost = true;
        QVERIFY(e.message().contains(QStringLiteral("s-a oprit aici")));
    }
    QCOMPARE(lost, otherStillWorking);
    othersLock.reset();

    // Each worker's documents, as its history has them, are what it counted; none twice.
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_import where emitent = 'w1' and rezultat = 'importat'")),
             imported1);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_import where emitent = 'w2' and rezultat = 'importat'")),
             result2.imported);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_import where rezultat = 'existent'")), 0);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc")), otherStillWorking ? 2 : 8);
    QCOMPARE(imported1 + result2.imported, otherStillWorking ? 2 : 8);
    // Never at once: the second worker's imports all lie between the first's two stretches.
    QCOMPARE(erp->scalar(QStringLiteral(
                 "select count(*) from log_kalvora_import a join log_kalvora_import b on a.emitent = 'w1' and b.emitent = 'w2' "
                 "where a.id_doc < 3 and a.data_incercare > b.data_incercare or a.id_doc > 5 and a.data_incercare < b.data_incercare")),
             QStringLiteral("0"));
}

// The fetch's session is ended after its first page while another session takes the lock: the
// fetch stops with the reason, its first page kept and in the fetch history.
void TstWorkLock::fetchWhoseLockBreaks()
{
    OrderServiceProcess service;
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 5 * 86400;
    service.setOrders(ServiceOrder::range(1, t0, 250));
    OrderFetch fetch(first.get());
    std::unique_ptr<CompanyWorkLock> othersLock;
    fetch.onPage = [&](const FetchResult &soFar) {
        if (soFar.pages == 1) {
            terminate(*first);
            othersLock = std::make_unique<CompanyWorkLock>(*second);
        }
    };
    QVERIFY_THROWS_EXCEPTION(CompanyWorkLock::Lost, fetch.fetchFrom(t0, service.url(), service.token()));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora")), 100);

    // With the lock free again, a fetch goes on from there.
    othersLock.reset();
    fetch.onPage = nullptr;
    const FetchResult result = fetch.fetchFrom(fetch.startSeconds(), service.url(), service.token());
    QCOMPARE(result.ordersNew, 150);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora")), 250);
}

QTEST_GUILESS_MAIN(TstWorkLock)
#include "tst_worklock.moc"
