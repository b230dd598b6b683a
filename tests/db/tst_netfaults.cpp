/*
 * Drives a database connection through a local latency proxy and checks how it handles frozen
 * links, reset links, refused connects, server-side statement limits, stop requests and lost
 * pinned sessions. Each test builds its own database and connection, often through ProxiedDb, then
 * injects a fault with the proxy or an admin query. It checks the error's message, its lost and
 * stopped flags, and how long the fault took to surface. Most tests then check that the next
 * statement works and that connectCount shows whether a new session was opened. A fresh
 * DbLogRecorder per test lets log text be checked against that test alone.
 */
#include "DbLogRecorder.h"
#include "LatencyProxyProcess.h"
#include "TestCluster.h"
#include "DbError.h"
#include "PgConnection.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Expected message when the server closed the link; the abort and terminated-session tests compare
// against it.
const QString kLost = QStringLiteral("Conexiunea la baza de date s-a pierdut: serverul a inchis-o. Actiunea poate fi repetata.");
// Expected message when the answer bound ran out with nothing received; it quotes the 3-second
// bound the tests set.
const QString kLostUnanswered = QStringLiteral(
    "Conexiunea la baza de date s-a pierdut: serverul nu a raspuns in 3 secunde. Actiunea poate fi repetata.");
// Expected message for a statement started while another is still waiting on the same connection.
const QString kBusy = QStringLiteral(
    "Conexiunea la baza de date este ocupata de actiunea in curs; incercati din nou dupa ce se termina.");
// Expected message for a statement ended by the stop check or by cancelRunning().
const QString kStopped = QStringLiteral("Actiunea a fost oprita la cerere.");
// The answer bound the tests set: short, so that a dead path shows within seconds.
constexpr int kBoundMs = 3000;


// Runs a statement and returns the first column of the first row as text, or "<null>" for a SQL
// null, so an empty result and a null stay distinct.
QString scalar(PgConnection &c, const char *sql)
{
    PgResult r = c.exec(sql);
    return r.isNull(0, 0) ? QStringLiteral("<null>") : QString::fromUtf8(r.value(0, 0));
}

// Counts the server sessions with this backend pid, queried through an admin connection to the
// postgres database; 0 means the server has let that session go.
int sessionsOf(int pid)
{
    return TestDb::adminScalar(QStringLiteral("postgres"),
                               QStringLiteral("select count(*) from pg_stat_activity where pid = %1").arg(pid))
        .toInt();
}

// A test database reached through wk-latencyproxy, which plays the network between the
// workstation and the server.
struct ProxiedDb
{
    // The database that con is configured for; tests run setup statements through it directly.
    TestDb db;
    LatencyProxyProcess proxy;
    PgConnection con{QStringLiteral("conKyv")};

    // The proxy forwards to the cluster's real host and port, and con is then redirected to the
    // proxy's own port.
    ProxiedDb()
        : proxy(qEnvironmentVariable("WK_BIN_DIR") + "/tools/latencyproxy/wk-latencyproxy", TestCluster::instance().host(),
                TestCluster::instance().port(), 0)
    {
        const TestCluster &cluster = TestCluster::instance();
        db.configure(con);
        con.setPort(proxy.port());
        // The password is looked up by the cluster's real port and user, not the proxy's port that
        // con now uses.
        con.setPassword(LatencyProxyProcess::passwordFromPassFile(cluster.value(QStringLiteral("WK_PG_PASSFILE")),
                                                                  cluster.port(), cluster.user()));
        // A 3000 ms answer bound and a 2-second connect bound keep every fault in these tests
        // within a few seconds.
        con.setAnswerTimeout(kBoundMs);
        con.setConnectTimeout(2);
    }
};

} // namespace

class TstNetFaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sessionAsksTheServerForItsBounds_data();
    void sessionAsksTheServerForItsBounds();
    void networkFaultUnderASession_data();
    void networkFaultUnderASession();
    void connectIntoABlackholeEnds_data();
    void connectIntoABlackholeEnds();
    void serverEndsALongStatement();
    void stopCancelsAStatementWaitingOnALock_data();
    void stopCancelsAStatementWaitingOnALock();
    void stopOnAFrozenPathCostsTheSession();
    void statementWhileAnotherWaitsIsRefused_data();
    void statementWhileAnotherWaitsIsRefused();
    void pinnedSessionIsNeverReplaced_data();
    void pinnedSessionIsNeverReplaced();

private:
    // Recreated in init() and dropped in cleanup(), so each test's log checks see only that test's
    // entries.
    std::unique_ptr<DbLogRecorder> dbLog;
};

void TstNetFaults::init()
{
    dbLog = std::make_unique<DbLogRecorder>();   // no request thread outlives a test
}

void TstNetFaults::cleanup()
{
    dbLog.reset();
}

void TstNetFaults::sessionAsksTheServerForItsBounds_data()
{
    // 0 keeps the connection's default answer bound; a positive value is set before the first
    // statement.
    QTest::addColumn<int>("boundMs");   // 0: the default
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected");

    // A 3000 ms answer bound reads back as a 2250 ms statement limit, below the bound, so the
    // server's own error comes first (see serverEndsALongStatement).
    QTest::newRow("statement limit, default bound") << 0 << "statement_timeout" << "45s";
    QTest::newRow("statement limit, short bound") << kBoundMs << "statement_timeout" << "2250ms";
    QTest::newRow("keepalive idle") << 0 << "tcp_keepalives_idle" << "60";
    QTest::newRow("keepalive interval") << 0 << "tcp_keepalives_interval" << "10";
    QTest::newRow("keepalive count") << 0 << "tcp_keepalives_count" << "6";
    QTest::newRow("unacknowledged data") << 0 << "tcp_user_timeout" << "60000";
    QTest::newRow("client check while running") << 0 << "client_connection_check_interval" << "10s";
}

// The server side of the bounds travels with the connect, over TCP as a workstation connects.
void TstNetFaults::sessionAsksTheServerForItsBounds()
{
    QFETCH(int, boundMs);
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    // Checks the defaults configure() leaves before any bound is changed.
    QCOMPARE(c.answerTimeout(), PgConnection::kDefaultAnswerTimeoutMs);
    QCOMPARE(c.connectTimeout(), PgConnection::kDefaultConnectTimeoutS);
    // Set before the first statement, which opens the session and so carries the bound to the
    // server.
    if (boundMs > 0)
        c.setAnswerTimeout(boundMs);
    // The first exec connects, so the value read back is the one sent with that connect.
    QCOMPARE(scalar(c, qPrintable(QStringLiteral("show ") + setting)), expected);
    QVERIFY(c.backendPid() > 0);
    // After disconnectNow() the connection reports no backend, pid 0.
    c.disconnectNow();
    QCOMPARE(c.backendPid(), 0);
}

void TstNetFaults::networkFaultUnderASession_data()
{
    QTest::addColumn<QString>("fault");     // freeze | abort
    QTest::addColumn<QString>("when");      // during a statement, during a pipeline of reads, or while idle
    // An empty message also means no exception is expected at all: lost must stay false.
    QTest::addColumn<QString>("message");   // empty: the statement succeeds on a new session
    QTest::addColumn<int>("minMs");         // the time from the fault to the error
    QTest::addColumn<int>("maxMs");

    // Nothing arrives any more: the answer bound decides, counted from the last byte; a read is
    // not sent again on a path taken for dead.
    QTest::newRow("freeze during a statement") << "freeze" << "statement" << kLostUnanswered << kBoundMs - 500
                                               << kBoundMs + 2500;
    // The window is measured from the fault, 300 ms into a 1.5 s sleep: 3000 - 500 = 2500 ms to
    // 3000 + 2500 = 5500 ms.
    QTest::newRow("freeze during reads") << "freeze" << "reads" << kLostUnanswered << kBoundMs - 500 << kBoundMs + 2500;
    // The lower edge is tighter, 2900 ms, because the fault comes before the statement is sent,
    // with no bytes in flight.
    QTest::newRow("freeze under an idle held session") << "freeze" << "idle" << kLostUnanswered << kBoundMs - 100
                                                       << kBoundMs + 2500;
    // A reset is known at once.
    QTest::newRow("abort during a statement") << "abort" << "statement" << kLost << 0 << 1500;
    // Found before the statement goes out: replaced, as when the server restarted meanwhile.
    QTest::newRow("abort under an idle held session") << "abort" << "idle" << QString() << 0 << 1500;
}

void TstNetFaults::networkFaultUnderASession()
{
    QFETCH(QString, fault);
    QFETCH(QString, when);
    QFETCH(QString, message);
    // "statement" and "reads" inject the fault during a wait; "idle" injects it before the
    // statement.
    const bool running = when != QLatin1String("idle");
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    ProxiedDb net;
    PgConnection &c = net.con;
    // The session is held across the whole test, including the reconnect at the end.
    const PgConnection::Hold hold(c);
    QCOMPARE(scalar(c, "select 1"), QStringLiteral("1"));
    const int pid = c.backendPid();
    QCoreApplication::processEvents();   // the operator is idle a moment

    QElapsedTimer sinceFault;
    // Starts the clock at the moment of the fault, so took measures fault-to-error and not
    // statement time.
    auto doFault = [&] {
        if (fault == QLatin1String("freeze"))
            net.proxy.freeze();
        else
            net.proxy.abortLinks();
        sinceFault.start();
    };
    QString error;
    bool lost = false;
    int timerFired = 0;
    try {
        if (running) {
            // The fault comes while the statement waits; the timer fires with the event loop turning.
            c.setEventsWhileWaiting(true);
            // Fires 300 ms into the wait; it can only run if exec turns the event loop while
            // waiting, which setEventsWhileWaiting(true) asks for.
            QTimer::singleShot(300, &c, [&] {
                ++timerFired;
                doFault();
            });
            if (when == QLatin1String("reads"))
                c.execReads({{"select pg_sleep(1.5)", {}}, {"select 2", {}}});
            else
                c.exec("select pg_sleep(1.5)");
        } else {
            doFault();
            c.exec("select 2");
        }
    } catch (const DbError &e) {
        error = e.message();
        lost = e.connectionLost();
    }
    const qint64 took = sinceFault.elapsed();
    c.setEventsWhileWaiting(false);
    // The timer must have fired exactly once, proving the fault came from inside the wait.
    if (running)
        QCOMPARE(timerFired, 1);
    QCOMPARE(error, message);
    // An error carries the lost flag exactly when a message is expected; the silent replacement
    // case raises no error.
    QCOMPARE(lost, !message.isEmpty());
    QVERIFY2(took >= minMs && took <= maxMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
    // Only the no-answer case is checked against the log, for the 3000 ms bound it names.
    if (message == kLostUnanswered)
        QVERIFY2(dbLog->text().contains("no answer from the server within 3000 ms"), qPrintable(dbLog->text()));

    // The path comes back: the old links are dead on both sides, the server lets the old session
    // go, and the connection works again on a new one.
    if (fault == QLatin1String("freeze"))
        net.proxy.thaw();
    // Waits up to 10 s for the server to drop the old backend before the connection is used again.
    QTRY_COMPARE_WITH_TIMEOUT(sessionsOf(pid), 0, 10000);
    QCOMPARE(scalar(c, "select 3"), QStringLiteral("3"));
    QVERIFY(c.backendPid() != pid);
    // One connect for the first session and one for its replacement.
    QCOMPARE(c.connectCount(), 2);
}

void TstNetFaults::connectIntoABlackholeEnds_data()
{
    QTest::addColumn<int>("stopAfterMs");   // 0: no stop asked
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    // The connect bound: a failed connect, not a lost session.
    QTest::newRow("connect time-out") << 0 << "Serverul nu a raspuns in 2 secunde." << 1900 << 3500;
    // The stop check turns true after 300 ms, so the connect ends between 300 and 1000 ms with the
    // stop message, not the connect-bound message.
    QTest::newRow("stopped while connecting") << 300 << kStopped << 300 << 1000;
}

// A server that accepts nothing onward: the connect waits like a statement, the event loop turning
// and the stop check asked, and ends within its bound; the next try connects once the path works.
void TstNetFaults::connectIntoABlackholeEnds()
{
    QFETCH(int, stopAfterMs);
    QFETCH(QString, message);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    ProxiedDb net;
    PgConnection &c = net.con;
    // Makes the connect wait turn the event loop, which the 100 ms timer below checks.
    c.setEventsWhileWaiting(true);
    QElapsedTimer clock;
    if (stopAfterMs > 0)
        c.setStopCheck([&clock, stopAfterMs] { return clock.elapsed() >= stopAfterMs; });
    int fired = 0;
    QTimer::singleShot(100, &c, [&fired] { ++fired; });
    // With the blackhole on, the proxy accepts nothing onward, so the connect has no answer until
    // its bound.
    net.proxy.setBlackhole(true);
    clock.start();
    try {
        c.exec("select 1");
        QFAIL("connected through a blackhole");
    } catch (const DbError &e) {
        QCOMPARE(e.message(), message);
        // A failed connect is not a lost session, and is flagged as stopped only in the stop row.
        QVERIFY(!e.connectionLost());
        QCOMPARE(e.stoppedOnRequest(), stopAfterMs > 0);
    }
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= minMs && took <= maxMs, qPrintable(QString::number(took)));
    QCOMPARE(fired, 1);
    QVERIFY(!c.isConnected());
    c.setStopCheck({});
    net.proxy.setBlackhole(false);
    QCOMPARE(scalar(c, "select 1"), QStringLiteral("1"));
    // The failed attempt is not counted: only the connect that succeeded after the blackhole
    // ended.
    QCOMPARE(c.connectCount(), 1);
}

// A statement that runs past the server's limit is an ordinary error, told in the operator's words;
// the session stays.
void TstNetFaults::serverEndsALongStatement()
{
    ProxiedDb net;
    PgConnection &c = net.con;
    // With the 3000 ms answer bound from ProxiedDb, the connection reports a 2250 ms statement
    // limit.
    QCOMPARE(c.statementTimeout(), 2250);
    // Runs a statement first so the session exists, then takes its pid.
    const int pid = (scalar(c, "select 1"), c.backendPid());
    QElapsedTimer clock;
    clock.start();
    try {
        c.exec("select pg_sleep(10)");
        QFAIL("the server let the statement run past its limit");
    } catch (const DbError &e) {
        // 57014 is the SQLSTATE PostgreSQL uses for a canceled statement, here from its
        // statement_timeout.
        QCOMPARE(e.sqlState(), QStringLiteral("57014"));
        QCOMPARE(e.message(), QStringLiteral("Serverul a oprit instructiunea: a durat peste 2,25 secunde."));
        QVERIFY(!e.connectionLost());
        QVERIFY(!e.stoppedOnRequest());
    }
    // Ended by the server at about 2250 ms, before the 3000 ms answer bound could end the wait.
    QVERIFY2(clock.elapsed() >= 2200 && clock.elapsed() < kBoundMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(scalar(c, "select 4"), QStringLiteral("4"));
    // Same pid and one connect: the timeout cost the statement, not the session.
    QCOMPARE(c.backendPid(), pid);
    QCOMPARE(c.connectCount(), 1);
}

void TstNetFaults::stopCancelsAStatementWaitingOnALock_data()
{
    QTest::addColumn<bool>("fromThread");   // cancelRunning() from another thread, or the stop check
    QTest::addColumn<bool>("proxied");
    QTest::newRow("stop check") << false << false;
    QTest::newRow("stop check, through the proxy") << false << true;
    QTest::newRow("cancelRunning from another thread") << true << false;
}

void TstNetFaults::stopCancelsAStatementWaitingOnALock()
{
    QFETCH(bool, fromThread);
    QFETCH(bool, proxied);
    std::unique_ptr<ProxiedDb> net;
    std::unique_ptr<TestDb> plain;
    PgConnection direct(QStringLiteral("conKyv"));
    PgConnection *c = &direct;
    const TestDb *db = nullptr;
    if (proxied) {
        net = std::make_unique<ProxiedDb>();
        // Puts back the default answer bound in place of the 3000 ms one ProxiedDb sets.
        net->con.setAnswerTimeout(PgConnection::kDefaultAnswerTimeoutMs);
        c = &net->con;
        db = &net->db;
    } else {
        plain = std::make_unique<TestDb>();
        plain->configure(direct);
        db = plain.get();
    }
    // Runs through the test database's own connection; the grant lets the tested connection use
    // the table.
    db->exec("create table stock (id int primary key, qty int); insert into stock values (1, 5);"
             "grant all on stock to public");
    PgConnection other(QStringLiteral("other"));
    db->configure(other);
    // The other session keeps the row locked in an open transaction, so the update below blocks.
    other.exec("begin");
    other.exec("select qty from stock where id = 1 for update");

    // Connects before the stop is armed, so the pid belongs to the session whose statement gets
    // canceled.
    QCOMPARE(scalar(*c, "select 1"), QStringLiteral("1"));
    const int pid = c->backendPid();
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QThread> stopper;
    if (fromThread) {
        // Calls cancelRunning() from a second thread 500 ms in, while the main thread is blocked
        // in exec.
        stopper.reset(QThread::create([c] {
            QThread::msleep(500);
            c->cancelRunning();
        }));
        stopper->start();
    } else {
        // The connection asks this while waiting; it turns true 500 ms after the clock starts.
        c->setStopCheck([&clock] { return clock.elapsed() >= 500; });
    }
    try {
        c->exec("update stock set qty = qty - 1 where id = 1");
        QFAIL("the update went through a locked row");
    } catch (const DbError &e) {
        QCOMPARE(e.message(), kStopped);
        // The same SQLSTATE as a server timeout; the message and stoppedOnRequest() set a
        // requested stop apart.
        QCOMPARE(e.sqlState(), QStringLiteral("57014"));
        QVERIFY(e.stoppedOnRequest());
        QVERIFY(!e.connectionLost());
    }
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= 500 && took < 1500, qPrintable(QString::number(took)));
    // Joins the stopper thread before its QThread is destroyed at scope end.
    if (stopper)
        stopper->wait();
    c->setStopCheck({});
    // The session stays, and the next statement is not stopped.
    QCOMPARE(c->backendPid(), pid);
    // Releases the lock, so the update now passes and takes qty from 5 to 4.
    other.exec("rollback");
    c->exec("update stock set qty = qty - 1 where id = 1");
    QCOMPARE(db->scalar("select qty from stock where id = 1"), QStringLiteral("4"));
    QCOMPARE(c->connectCount(), 1);
}

// The cancel request cannot reach a server behind a dead path either: the statement does not wait
// for ever on it, and the session it ran on is given up.
void TstNetFaults::stopOnAFrozenPathCostsTheSession()
{
    ProxiedDb net;
    PgConnection &c = net.con;
    // A 20 s answer bound keeps that bound out of the way, so the 5-second wait for the cancel
    // decides.
    c.setAnswerTimeout(20000);
    QCOMPARE(scalar(c, "select 1"), QStringLiteral("1"));
    const int pid = c.backendPid();
    QElapsedTimer sinceStop;
    // Returns true on the first ask and restarts the clock on each ask, so took counts from the
    // last time the check was asked.
    c.setStopCheck([&sinceStop] {
        sinceStop.start();
        return true;
    });
    net.proxy.freeze();
    try {
        c.exec("select 2");
        QFAIL("a statement answered through a frozen path");
    } catch (const DbError &e) {
        QCOMPARE(e.message(), QStringLiteral("Conexiunea la baza de date s-a pierdut: serverul nu a raspuns la oprirea "
                                             "actiunii in 5 secunde. Actiunea poate fi repetata."));
        QVERIFY(e.connectionLost());
        QVERIFY(e.stoppedOnRequest());
    }
    const qint64 took = sinceStop.elapsed();
    // Around the 5-second cancel wait, with margin up to 7 s.
    QVERIFY2(took >= 4900 && took < 7000, qPrintable(QString::number(took)));
    QVERIFY(!c.isConnected());
    c.setStopCheck({});
    // The path comes back: the request's own connection is reset, its thread ends, and the
    // connection works again.
    QVERIFY(!dbLog->text().contains("cancel request f"));
    net.proxy.thaw();
    // After the thaw the cancel request's own connection must end one way or the other within 10
    // s.
    QTRY_VERIFY_WITH_TIMEOUT(dbLog->text().contains("cancel request finished") || dbLog->text().contains("cancel request failed"),
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(sessionsOf(pid), 0, 10000);
    QCOMPARE(scalar(c, "select 3"), QStringLiteral("3"));
    // The lost session was replaced once.
    QCOMPARE(c.connectCount(), 2);
}

void TstNetFaults::statementWhileAnotherWaitsIsRefused_data()
{
    // True: the nested statement comes from a timer callback; false: from inside the stop check,
    // with no event loop turning.
    QTest::addColumn<bool>("events");
    QTest::newRow("from a timer, the event loop turning") << true;
    QTest::newRow("from the stop check, the event loop still") << false;
}

void TstNetFaults::statementWhileAnotherWaitsIsRefused()
{
    QFETCH(bool, events);
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    QCOMPARE(scalar(c, "select 1"), QStringLiteral("1"));
    c.setEventsWhileWaiting(events);
    QStringList refused;
    // Tries a second statement on the same connection and records either "ran" or the refusal
    // message.
    auto reenter = [&] {
        try {
            c.exec("select 2");
            refused << QStringLiteral("ran");
        } catch (const DbError &e) {
            refused << e.message();
        }
    };
    int fired = 0;
    QTimer timer;
    timer.setSingleShot(true);
    // The timer only re-enters when events is true; in the other row it must not fire at all
    // during the wait.
    connect(&timer, &QTimer::timeout, &c, [&] {
        ++fired;
        if (events)
            reenter();
    });
    timer.start(200);
    if (!events) {
        // The refused.isEmpty() guard makes the re-entry happen once, on the first ask, and later
        // asks only return false.
        c.setStopCheck([&] {
            if (refused.isEmpty())
                reenter();
            return false;
        });
    }
    // The outer statement must still finish with its own result despite the nested attempt.
    const PgResult r = c.exec("select 42 from pg_sleep(0.8)");
    QCOMPARE(QByteArray(r.value(0, 0)), QByteArray("42"));
    // Exactly one refusal with the busy message; "ran" in the list would mean the nested statement
    // went through.
    QCOMPARE(refused, QStringList{kBusy});
    // Only a turning event loop runs the timer while the statement waits.
    QCOMPARE(fired, events ? 1 : 0);
    c.setStopCheck({});
    c.setEventsWhileWaiting(false);
    QCOMPARE(scalar(c, "select 5"), QStringLiteral("5"));
    QCOMPARE(c.connectCount(), 1);
}

void TstNetFaults::pinnedSessionIsNeverReplaced_data()
{
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<bool>("idleFirst");   // the event loop turned before the next statement
    QTest::newRow("pinned, the statement finds it lost") << true << false;
    QTest::newRow("pinned, the look before the statement finds it lost") << true << true;
    QTest::newRow("not pinned: replaced") << false << false;
    QTest::newRow("not pinned, after idle: replaced") << false << true;
}

void TstNetFaults::pinnedSessionIsNeverReplaced()
{
    QFETCH(bool, pinned);
    QFETCH(bool, idleFirst);
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    // Holds the session for the whole test, pinned or not.
    const PgConnection::Hold hold(c);
    std::unique_ptr<PgConnection::SessionPin> pin;
    if (pinned) {
        // Creating the pin opens the session at once, checked by isConnected().
        pin = std::make_unique<PgConnection::SessionPin>(c);
        QVERIFY(c.isConnected());
        QVERIFY(pin->intact());
    }
    // pg_advisory_lock returns void, which reads back as an empty value rather than the null
    // marker; the session now owns lock 7.
    QCOMPARE(scalar(c, "select pg_advisory_lock(7)"), QString());
    const int pid = c.backendPid();
    // Ends the backend from the server side, as a lost link would, then waits for it to be gone.
    TestDb::adminExec(db.name(), QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
    QTRY_COMPARE_WITH_TIMEOUT(sessionsOf(pid), 0, 10000);
    if (idleFirst)
        QCoreApplication::processEvents();

    // Without a pin the lost session is replaced on the next statement: a new pid and a second
    // connect.
    if (!pinned) {
        QCOMPARE(scalar(c, "select 6"), QStringLiteral("6"));
        QVERIFY(c.backendPid() != pid);
        QCOMPARE(c.connectCount(), 2);
        return;
    }
    // Two tries: each fails the same way and neither reconnects, so the pin stays broken until
    // renewed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            c.exec("select 6");
            QFAIL("a statement ran on another session under a pin");
        } catch (const DbError &e) {
            QCOMPARE(e.message(), kLost);
            QVERIFY(e.connectionLost());
        }
        QVERIFY(!pin->intact());
        QCOMPARE(c.connectCount(), 1);
    }
    // renew() opens the replacement session, the second connect.
    pin->renew();
    QVERIFY(pin->intact());
    QCOMPARE(c.connectCount(), 2);
    QVERIFY(c.backendPid() != pid);
    // Lock 7 died with the terminated session, so the new session takes it at once: "t".
    QCOMPARE(scalar(c, "select pg_try_advisory_lock(7)"), QStringLiteral("t"));
    // With the pin gone, ordinary statements run again.
    pin.reset();
    QCOMPARE(scalar(c, "select 8"), QStringLiteral("8"));
}

int main(int argc, char **argv)
{
    // A QCoreApplication is needed for the timers and the event processing the tests drive.
    QCoreApplication app(argc, argv);
    TstNetFaults t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_netfaults.moc"
