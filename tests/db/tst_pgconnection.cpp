#include "LatencyProxyProcess.h"
#include "TestCluster.h"
#include "DbError.h"
#include "PgConnection.h"

#include <QTcpServer>
#include <QtTest>

namespace {

QStringList dbLog;
QtMessageHandler previousHandler = nullptr;

void keepDbLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "wk.db")
        dbLog << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

QString scalar(PgConnection &c, const char *sql)
{
    PgResult r = c.exec(sql);
    return r.isNull(0, 0) ? QStringLiteral("<null>") : QString::fromUtf8(r.value(0, 0));
}

} // namespace

class TstPgConnection : public QObject
{
    Q_OBJECT
private slots:
    void retargeting();
    void sslModes_data();
    void sslModes();
    void serverMessageArrivesVerbatim_data();
    void serverMessageArrivesVerbatim();
    void arrayParametersKeepEveryElement();
    void failedConnectTriesAgain();
    void passwordNeverInTexts();
    void disconnectedModeConnectsOncePerAction_data();
    void disconnectedModeConnectsOncePerAction();
    void idleSessionReleasedAfterDelay();
    void operatorActivityKeepsAndReopensSession();
    void statementRunsInOneRoundTripEachTime();
    void sessionRunsInWorkstationZone();
};

void TstPgConnection::retargeting()
{
    TestDb a, b;
    PgConnection c(QStringLiteral("c"));
    a.configure(c);
    QCOMPARE(scalar(c, "select current_database()"), a.name());
    QCOMPARE(c.connectCount(), 1);

    // The values it already has: the session stays.
    const TestCluster &cl = TestCluster::instance();
    c.setServer(cl.host());
    c.setPort(cl.port());
    c.setDatabase(a.name());
    c.setSslMode(c.sslMode());
    QVERIFY(c.isConnected());
    QCOMPARE(scalar(c, "select current_database()"), a.name());
    QCOMPARE(c.connectCount(), 1);

    // Another database: dropped at once, and the next statement connects there.
    c.setDatabase(b.name());
    QVERIFY(!c.isConnected());
    QCOMPARE(scalar(c, "select current_database()"), b.name());
    QCOMPARE(c.connectCount(), 2);

    c.setSslMode(PgConnection::SslMode::Prefer);
    QVERIFY(!c.isConnected());
    scalar(c, "select 1");
    c.setPort(cl.plainPort());
    QVERIFY(!c.isConnected());
}

void TstPgConnection::sslModes_data()
{
    QTest::addColumn<bool>("sslServer");
    QTest::addColumn<PgConnection::SslMode>("mode");
    QTest::addColumn<QString>("expected");   // pg_stat_ssl.ssl, or "fails"

    QTest::newRow("require, server with ssl") << true << PgConnection::SslMode::Require << "true";
    QTest::newRow("require, server without ssl") << false << PgConnection::SslMode::Require << "fails";
    QTest::newRow("prefer, server with ssl") << true << PgConnection::SslMode::Prefer << "true";
    QTest::newRow("prefer, server without ssl") << false << PgConnection::SslMode::Prefer << "false";
}

void TstPgConnection::sslModes()
{
    QFETCH(bool, sslServer);
    QFETCH(PgConnection::SslMode, mode);
    QFETCH(QString, expected);
    const TestCluster &cl = TestCluster::instance();
    PgConnection c(QStringLiteral("c"));
    c.setServer(cl.host());
    c.setPort(sslServer ? cl.port() : cl.plainPort());
    c.setDatabase(QStringLiteral("postgres"));
    c.setUser(cl.user());
    c.setSslMode(mode);
    if (expected == "fails") {
        try {
            c.exec("select 1");
            QFAIL("connected without encryption under sslmode require");
        } catch (const DbError &e) {
            QVERIFY2(e.message().contains("SSL", Qt::CaseInsensitive), qPrintable(e.message()));
        }
        QVERIFY(!c.isConnected());
        return;
    }
    const QString ssl = scalar(c, "select case when ssl then 'true' else 'false' end from pg_stat_ssl where pid = pg_backend_pid()");
    QCOMPARE(ssl, expected);
}

void TstPgConnection::serverMessageArrivesVerbatim_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("sqlState");

    QTest::newRow("raised by a function")
        << "select wk_fail('Articolul \"SKU-1\" nu exista: ăîșțâ (rand 3)')"
        << "Articolul \"SKU-1\" nu exista: ăîșțâ (rand 3)" << "P0001";
    QTest::newRow("syntax error") << "selec 1" << "syntax error at or near \"selec\"" << "42601";
    QTest::newRow("unknown table") << "select * from no_such_table"
                                   << "relation \"no_such_table\" does not exist" << "42P01";
}

void TstPgConnection::serverMessageArrivesVerbatim()
{
    QFETCH(QString, sql);
    QFETCH(QString, message);
    QFETCH(QString, sqlState);
    TestDb db;
    db.exec("create function wk_fail(t text) returns int language plpgsql as $$ begin raise exception '%', t; end $$;"
            "grant execute on function wk_fail(text) to public");
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    try {
        c.exec(sql.toUtf8());
        QFAIL("the statement should fail");
    } catch (const DbError &e) {
        QCOMPARE(e.message(), message);
        QCOMPARE(e.sqlState(), sqlState);
    }
    // The session survives a statement's error.
    QCOMPARE(scalar(c, "select 7"), QStringLiteral("7"));
    QCOMPARE(c.connectCount(), 1);
}

// Codes from a shop and ids go to the server as arrays: no element may turn into NULL, split at
// a comma or lose a quote on the way.
void TstPgConnection::arrayParametersKeepEveryElement()
{
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    const QStringList texts{"SKU-1", "NULL", "a,b", "{x}", "q\"uote", "back\\slash", " spaced ", "", "ăîșțâ"};
    const PgResult back = c.exec("select e from unnest($1::text[]) with ordinality u(e, n) order by n",
                                 {PgParam::textArray(texts)});
    QStringList read;
    for (int r = 0; r < back.rows(); ++r) {
        QVERIFY(!back.isNull(r, 0));
        read << QString::fromUtf8(back.value(r, 0));
    }
    QCOMPARE(read, texts);
    const QList<qint64> ids{9100000001, -5, 0, 9223372036854775807};
    const PgResult sum = c.exec("select array_length($1::bigint[], 1), ($1::bigint[])[4]", {PgParam::int64Array(ids)});
    QCOMPARE(QByteArray(sum.value(0, 0)), QByteArray("4"));
    QCOMPARE(QByteArray(sum.value(0, 1)), QByteArray("9223372036854775807"));
    QCOMPARE(QByteArray(c.exec("select cardinality($1::bigint[])", {PgParam::int64Array({})}).value(0, 0)), QByteArray("0"));
}

void TstPgConnection::failedConnectTriesAgain()
{
    const TestCluster &cl = TestCluster::instance();
    PgConnection c(QStringLiteral("c"));
    c.setServer(cl.host());
    c.setPort(1);   // nothing listens there
    c.setDatabase(QStringLiteral("postgres"));
    c.setUser(cl.user());
    try {
        c.exec("select 1");
        QFAIL("connected to a closed port");
    } catch (const DbError &e) {
        QVERIFY2(e.message().contains("127.0.0.1") && e.message().contains("port 1"), qPrintable(e.message()));
        // One line: libpq's hint about where the server might be goes to the log.
        QVERIFY2(!e.message().contains('\n'), qPrintable(e.message()));
        QVERIFY(!e.connectionLost());
    }
    QVERIFY(!c.isConnected());
    c.setPort(cl.port());
    QCOMPARE(scalar(c, "select 1"), QStringLiteral("1"));
}

// A refused password: the operator reads the server's one line, the log gets the details, and the
// password shows in neither.
void TstPgConnection::passwordNeverInTexts()
{
    const QString password = QStringLiteral("Parola-Gresita-7319");
    const TestCluster &cl = TestCluster::instance();
    PgConnection c(QStringLiteral("c"));
    c.setServer(cl.host());
    c.setPort(cl.port());
    c.setDatabase(QStringLiteral("postgres"));
    c.setUser(cl.user());
    c.setPassword(password);
    dbLog.clear();
    previousHandler = qInstallMessageHandler(keepDbLog);
    QString message;
    try {
        c.exec("select 1");
    } catch (const DbError &e) {
        message = e.message();
    }
    qInstallMessageHandler(previousHandler);
    QVERIFY2(message.contains("password authentication failed"), qPrintable(message));
    QVERIFY(!message.contains(password));
    QVERIFY2(dbLog.join('\n').contains("password authentication failed"), qPrintable(dbLog.join('\n')));
    QVERIFY(!dbLog.join('\n').contains(password));
}

void TstPgConnection::disconnectedModeConnectsOncePerAction_data()
{
    QTest::addColumn<int>("delayMs");
    // No delay: the session goes at each return to the event loop.
    QTest::newRow("released at the event loop") << 0;
    // A delay longer than the test: the session goes only when asked to.
    QTest::newRow("kept while idle") << 600000;
}

void TstPgConnection::disconnectedModeConnectsOncePerAction()
{
    QFETCH(int, delayMs);
    const bool kept = delayMs > 0;
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    QCOMPARE(c.releaseDelay(), PgConnection::kDefaultReleaseDelayMs);
    c.setDisconnectedMode(true);
    c.setReleaseDelay(delayMs);
    for (int i = 0; i < 5; ++i)
        scalar(c, "select 1");
    QCOMPARE(c.connectCount(), 1);
    QVERIFY(c.isConnected());
    // Control back in the event loop: the operator is idle.
    QCoreApplication::processEvents();
    QCOMPARE(c.isConnected(), kept);
    scalar(c, "select 1");
    QCOMPARE(c.connectCount(), kept ? 1 : 2);
    c.releaseNow();   // the screen closes
    QVERIFY(!c.isConnected());
    scalar(c, "select 1");
    QCOMPARE(c.connectCount(), kept ? 2 : 3);

    // A session inside a transaction is kept until the transaction ends, asked or not.
    c.exec("begin");
    c.releaseNow();
    QCoreApplication::processEvents();
    QVERIFY(c.isConnected());
    c.exec("commit");
    QCoreApplication::processEvents();
    QVERIFY(!c.isConnected());

    // Held for a long action, the session survives returns to the event loop and a release
    // asked meanwhile; it goes when the hold ends.
    const int before = c.connectCount();
    {
        PgConnection::Hold hold(c);
        for (int i = 0; i < 3; ++i) {
            scalar(c, "select 1");
            QCoreApplication::processEvents();
        }
        c.releaseNow();
        QCoreApplication::processEvents();
        QVERIFY(c.isConnected());
        QCOMPARE(c.connectCount(), before + 1);
    }
    QCoreApplication::processEvents();
    QVERIFY(!c.isConnected());
}

// An idle session goes once its delay has passed with the event loop turning, and each
// statement starts the delay again.
void TstPgConnection::idleSessionReleasedAfterDelay()
{
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    c.setDisconnectedMode(true);
    c.setReleaseDelay(50);
    scalar(c, "select 1");
    QCoreApplication::processEvents();
    QTRY_VERIFY_WITH_TIMEOUT(!c.isConnected(), 10000);
    QCOMPARE(c.connectCount(), 1);

    // Out of disconnected mode the session stays whatever the delay.
    c.setDisconnectedMode(false);
    scalar(c, "select 1");
    QTest::qWait(200);
    QVERIFY(c.isConnected());
    // Back in it, the idle session goes after the delay.
    c.setDisconnectedMode(true);
    QTRY_VERIFY_WITH_TIMEOUT(!c.isConnected(), 10000);
    QCOMPARE(c.connectCount(), 2);
}

// The operator's input keeps an idle session past its release delay for the activity hold; once
// released, the operator's return opens a session ahead of the next statement, which then finds
// it ready. A connect ahead that cannot be made raises nothing: the statement says why.
void TstPgConnection::operatorActivityKeepsAndReopensSession()
{
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    c.setDisconnectedMode(true);
    c.setReleaseDelay(50);
    c.setActivityHold(1500);
    // No screen at work on the connection: input neither keeps a session nor opens one.
    QCOMPARE(scalar(c, "select 1"), QStringLiteral("1"));
    c.noteActivity();
    QTRY_VERIFY_WITH_TIMEOUT(!c.isConnected(), 10000);
    c.noteActivity();
    QVERIFY(!c.connectingAhead());
    QTest::qWait(200);
    QVERIFY(!c.isConnected());

    c.setConnectAhead(true);
    QCOMPARE(scalar(c, "select 1"), QStringLiteral("1"));
    c.noteActivity();
    QTest::qWait(600);
    QVERIFY(c.isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(!c.isConnected(), 10000);
    QCOMPARE(c.connectCount(), 2);

    c.noteActivity();
    QVERIFY(c.connectingAhead());
    QTRY_VERIFY_WITH_TIMEOUT(c.isConnected(), 10000);
    QCOMPARE(c.connectCount(), 3);
    QCOMPARE(scalar(c, "select 2"), QStringLiteral("2"));
    QCOMPARE(c.connectCount(), 3);

    // A statement that comes while the connect ahead is under way finishes that connect.
    c.releaseNow();
    QVERIFY(!c.isConnected());
    c.noteActivity();
    QVERIFY(c.connectingAhead());
    QCOMPARE(scalar(c, "select 3"), QStringLiteral("3"));
    QCOMPARE(c.connectCount(), 4);
    QVERIFY(!c.connectingAhead());

    // The program out of sight: the session goes at once, and so does a connect under way.
    c.releaseNow();
    c.noteActivity();
    c.releaseNow();
    QVERIFY(!c.connectingAhead());
    QTest::qWait(200);
    QVERIFY(!c.isConnected());

    // Nothing listens where the connection points: the connect ahead fails quietly, and the
    // statement reports the failure itself.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const int deadPort = closed.serverPort();
    closed.close();
    c.setPort(deadPort);
    c.noteActivity();
    QTRY_VERIFY_WITH_TIMEOUT(!c.connectingAhead(), 10000);
    QVERIFY(!c.isConnected());
    try {
        scalar(c, "select 4");
        QFAIL("a statement ran with nothing listening");
    } catch (const DbError &e) {
        QVERIFY2(e.message().contains(QString::number(deadPort)), qPrintable(e.message()));
    }
}

// A statement costs one round trip each time it runs on a session (counted at a proxy in front
// of the server): a read's first run unprepared, its second prepared and run together, the later
// ones by name; a write whole each time. A preparation the server refuses is the read's error,
// and the session goes on.
void TstPgConnection::statementRunsInOneRoundTripEachTime()
{
    TestDb db;
    db.exec("create table r(id int primary key, name text); insert into r values (1, 'unu'), (2, 'doi');"
            "grant select on r to public");
    const TestCluster &cluster = TestCluster::instance();
    LatencyProxyProcess proxy(qEnvironmentVariable("WK_BIN_DIR") + "/tools/latencyproxy/wk-latencyproxy",
                              cluster.host(), cluster.port(), 0);
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    c.setPort(proxy.port());
    c.setPassword(LatencyProxyProcess::passwordFromPassFile(cluster.value(QStringLiteral("WK_PG_PASSFILE")),
                                                            cluster.port(), cluster.user()));
    scalar(c, "select 0");
    const QByteArray byId = "select name from r where id = $1::integer";
    for (int run = 1; run <= 4; ++run) {
        proxy.reset();
        const PgResult r = c.exec(byId, {PgParam::from(run % 2 + 1, FieldType::Int32)}, PgConnection::Statement::Read);
        QCOMPARE(QString::fromUtf8(r.value(0, 0)), run % 2 ? QStringLiteral("doi") : QStringLiteral("unu"));
        QCOMPARE(proxy.stats().roundTrips, 1);
    }
    // A write or a function call goes out whole each time.
    for (int run = 1; run <= 3; ++run) {
        proxy.reset();
        QCOMPARE(QString::fromUtf8(c.exec("select length($1)", {PgParam::from(QStringLiteral("abc"), FieldType::LongText)}).value(0, 0)),
                 QStringLiteral("3"));
        QCOMPARE(proxy.stats().roundTrips, 1);
    }
    // Read once unprepared; its table is gone before the second run, whose preparation fails.
    const QByteArray gone = "select count(*) from r2";
    db.exec("create table r2(id int); grant select on r2 to public");
    QCOMPARE(QString::fromUtf8(c.exec(gone, {}, PgConnection::Statement::Read).value(0, 0)), QStringLiteral("0"));
    db.exec("drop table r2");
    proxy.reset();
    try {
        c.exec(gone, {}, PgConnection::Statement::Read);
        QFAIL("a statement on a dropped table ran");
    } catch (const DbError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("r2")), qPrintable(e.message()));
        QVERIFY(!e.connectionLost());
    }
    QCOMPARE(proxy.stats().roundTrips, 1);
    QCOMPARE(scalar(c, "select 5"), QStringLiteral("5"));
    QCOMPARE(c.connectCount(), 1);
}

void TstPgConnection::sessionRunsInWorkstationZone()
{
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    QCOMPARE(scalar(c, "show timezone"), QStringLiteral("America/Santiago"));
    QCOMPARE(scalar(c, "show datestyle"), QStringLiteral("ISO, YMD"));
}

int main(int argc, char **argv)
{
    // A zone far from the server's own, so that a session left in the server's zone shows.
    qputenv("TZ", "America/Santiago");
    QCoreApplication app(argc, argv);
    TstPgConnection t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_pgconnection.moc"
