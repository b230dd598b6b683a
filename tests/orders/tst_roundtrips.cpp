// What the fetch and the login cost on a distant network, where every round trip to the company's
// database is 20-100 ms: the company's database is reached through wk-latencyproxy, which counts
// the round trips. A connect costs what TLS and the password exchange cost; the statements on an
// open session are the program's, and those are counted here.

#include "LatencyProxyProcess.h"
#include "OrderServiceProcess.h"
#include "ServiceOrder.h"
#include "TestCluster.h"
#include "ErpSession.h"
#include "OrderFetch.h"
#include "PgConnection.h"
#include "PgQuery.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("Parola-1");
const QString kTitle = QStringLiteral("wkalvora");

} // namespace

class TstRoundTrips : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fetchRoundTrips_data();
    void fetchRoundTrips();
    void loginRoundTrips();

private:
    // The password of a session through the proxy, which libpq's password file cannot name.
    static QString password();

    std::unique_ptr<TestDb> erp;
    std::unique_ptr<LatencyProxyProcess> proxy;
};

QString TstRoundTrips::password()
{
    const TestCluster &cluster = TestCluster::instance();
    return LatencyProxyProcess::passwordFromPassFile(cluster.value(QStringLiteral("WK_PG_PASSFILE")), cluster.port(),
                                                     cluster.user());
}

void TstRoundTrips::init()
{
    erp = std::make_unique<TestDb>();
    const TestCluster &cluster = TestCluster::instance();
    proxy = std::make_unique<LatencyProxyProcess>(qEnvironmentVariable("WK_BIN_DIR") + "/tools/latencyproxy/wk-latencyproxy",
                                                  cluster.host(), cluster.port(), 0);
}

void TstRoundTrips::cleanup()
{
    proxy.reset();
    erp.reset();
}

// On a session already open, a fetch costs one round trip a page, one before the first (the work
// lock with the configuration, the latest confirmation and the start time) and one after the last
// (the fetch history, with the lock given back). An order kept aside goes with its page.
void TstRoundTrips::fetchRoundTrips_data()
{
    QTest::addColumn<int>("orders");        // at the service, a second apart
    QTest::addColumn<bool>("configRead");   // the fetch of new orders (configuration and start read) or from a start
    QTest::addColumn<bool>("keptAside");    // the first page holds an order that cannot be kept as sent
    QTest::addColumn<int>("pages");

    QTest::newRow("one page, from a start") << 50 << false << false << 1;
    QTest::newRow("three pages, from a start") << 250 << false << false << 3;
    QTest::newRow("three pages, new orders") << 250 << true << false << 3;
    QTest::newRow("a page with an order kept aside") << 50 << true << true << 1;
}

void TstRoundTrips::fetchRoundTrips()
{
    QFETCH(int, orders);
    QFETCH(bool, configRead);
    QFETCH(bool, keptAside);
    QFETCH(int, pages);

    OrderServiceProcess service;
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 5 * 86400;
    QJsonArray book = ServiceOrder::range(1, t0, orders);
    if (keptAside) {
        QJsonObject order = book.at(10).toObject();
        order[QStringLiteral("buyer")] = QJsonObject{{QStringLiteral("name"), QStringLiteral("A") + QChar(0) + QStringLiteral("B")}};
        book.replace(10, order);
    }
    service.setOrders(book);
    erp->setServiceConfig(service.url(), service.token());

    PgConnection conKyv(QStringLiteral("conKyv"));
    erp->configure(conKyv);
    conKyv.setPort(proxy->port());
    conKyv.setPassword(password());
    conKyv.exec("select 1");   // the session is open, as between an operator's actions
    OrderFetch fetch(&conKyv);
    PgQuery dsConfigKalvora(&conKyv, QStringLiteral("dsConfigKalvora"));
    OrderFetch::configureConfigQuery(dsConfigKalvora);

    const LatencyProxyProcess::Stats before = proxy->stats();
    const FetchResult result = configRead ? fetch.fetchNew(dsConfigKalvora) : fetch.fetchFrom(t0, service.url(), service.token());
    const LatencyProxyProcess::Stats after = proxy->stats();

    QCOMPARE(result.pages, pages);
    QCOMPARE(result.keptAside.size(), keptAside ? 1 : 0);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora")), orders);
    QCOMPARE(after.connections - before.connections, 0);
    QCOMPARE(after.roundTrips - before.roundTrips, qint64(pages + 2));
    // The lock was given back: another worker takes it at once.
    QCOMPARE(erp->scalar(QStringLiteral("select count(*) from pg_locks where locktype = 'advisory' "
                                         "and database = (select oid from pg_database where datname = current_database())")), QStringLiteral("0"));
}

// The login costs three round trips to the company's database: the user with the password and
// the application together, the user's rights to the application, and the company's record. The
// company's session is open before, pointed where the directory says: only the statements are
// counted, not a connect, whose bursts depend on when the server's TLS messages arrive.
void TstRoundTrips::loginRoundTrips()
{
    TestDb dir(QStringLiteral("tpl_dir"));
    const TestCluster &cluster = TestCluster::instance();
    dir.exec(QStringLiteral("insert into m_firma(nume_firma, ip, port, db_name, activ, m_site, pw_hash_type) values"
                            " ('ACME', '%1', %2, '%3', true, false, 'HashSHA2')")
                 .arg(cluster.host())
                 .arg(proxy->port())
                 .arg(erp->name()));
    erp->exec(QStringLiteral("insert into emitent(emitent, operator_parola, eu_punct_lucru) values"
                             " ('ion', encode(sha256(convert_to('%1', 'UTF8')), 'hex'), 'PL-Centru');"
                             "insert into aplicatie_mob(aplicatie_mob, activ) values (upper('%2'), true);"
                             "insert into aplicatie_mob_emitent(aplicatie_mob, emitent, rol) values (upper('%2'), 'ion', 'operator');"
                             "insert into eu(denumire, jas_ip) values ('Firma Demo SRL', '10.1.2.3:8080');")
                  .arg(kPassword, kTitle));
    ErpSession session;
    dir.configure(session.conKyvMob);   // the directory directly: only the company's trips are counted
    session.conKyv.setServer(cluster.host());
    session.conKyv.setPort(proxy->port());
    session.conKyv.setDatabase(erp->name());
    session.conKyv.setSslMode(PgConnection::SslMode::Prefer);
    session.conKyv.setPassword(password());
    session.conKyv.exec("select 1");
    PgQuery dsKyvMobil(nullptr, QStringLiteral("dsKyvMobil"));
    ErpSession::configureCompanyLookup(dsKyvMobil);

    const LatencyProxyProcess::Stats before = proxy->stats();
    session.login(dsKyvMobil, QStringLiteral("ACME"), QStringLiteral("ion"), kPassword, kTitle);
    const LatencyProxyProcess::Stats after = proxy->stats();

    QCOMPARE(session.glUser, QStringLiteral("ion"));
    QCOMPARE(session.glEuPL, QStringLiteral("PL-Centru"));
    QCOMPARE(session.glUserRol, QStringLiteral("operator"));
    QCOMPARE(session.glJasProtocol, QStringLiteral("http"));
    QVERIFY(session.dsAplicatieMobEmitent.isOpen());
    QVERIFY(session.dsEu.isOpen());
    QCOMPARE(after.connections - before.connections, 0);
    QCOMPARE(after.roundTrips - before.roundTrips, 3);
}

QTEST_GUILESS_MAIN(TstRoundTrips)
#include "tst_roundtrips.moc"
