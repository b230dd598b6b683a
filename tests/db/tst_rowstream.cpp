#include "DbLogRecorder.h"
#include "TestCluster.h"
#include "AppError.h"
#include "DbError.h"
#include "PgConnection.h"

#include <QtTest>

#include <functional>
#include <memory>

// Reads whose rows are taken as they arrive (PgConnection::execRows): the rows one at a time and
// in the server's order, the rules of a read kept (prepared from its second run, read again whole
// on a new session when the session is lost halfway through the rows, the loss told where a read
// may not go to another session), and the session usable after a sink that failed or a stop.

namespace {

const QString kLost = QStringLiteral("Conexiunea la baza de date s-a pierdut: serverul a inchis-o. Actiunea poate fi repetata.");
const QString kStopped = QStringLiteral("Actiunea a fost oprita la cerere.");

QString scalar(PgConnection &c, const char *sql)
{
    PgResult r = c.exec(sql);
    return r.isNull(0, 0) ? QStringLiteral("<null>") : QString::fromUtf8(r.value(0, 0));
}

// Keeps the first column of every row, and how the rows came; may act once a given number of rows
// has been taken (over every start of the read).
class KeptRows : public PgConnection::RowSink
{
public:
    std::vector<qint64> values;
    int starts = 0;
    int columns = -1;
    int mostInOneTake = 0;
    int taken = 0;
    int actAt = -1;
    std::function<void()> act;

    void start(const PGresult *result) override
    {
        ++starts;
        columns = PQnfields(result);
        values.clear();
    }
    void take(const PGresult *rows) override
    {
        const int count = PQntuples(rows);
        mostInOneTake = std::max(mostInOneTake, count);
        for (int r = 0; r < count; ++r) {
            values.push_back(QByteArray(PQgetvalue(rows, r, 0)).toLongLong());
            if (++taken == actAt && act)
                act();
        }
    }
    // The rows 1..n, each once, in order.
    bool holdsOneTo(qint64 n) const
    {
        if (qint64(values.size()) != n)
            return false;
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] != qint64(i) + 1)
                return false;
        return true;
    }
};

// Rows wide enough that the server cannot have sent them all into the sockets' buffers while
// the sink holds the first ones: a session ended then is ended halfway through the rows.
const char kManyRows[] = "select n, repeat('x', 200) as pad from generate_series(1, $1::int) n";

std::vector<PgParam> upTo(int n)
{
    if (n < 0)
        return {};
    return {PgParam::from(n, FieldType::Int32)};
}

} // namespace

class TstRowStream : public QObject
{
    Q_OBJECT
private slots:
    void rowsArriveOneAtATime_data();
    void rowsArriveOneAtATime();
    void preparedFromTheSecondRun();
    void serverFailureIsThrownWithItsMessage();
    void sessionLostHalfwayThroughTheRows_data();
    void sessionLostHalfwayThroughTheRows();
    void sinkFailureLeavesTheSessionUsable();
    void stopHalfwayThroughTheRows();
};

void TstRowStream::rowsArriveOneAtATime_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::newRow("many rows") << QByteArray(kManyRows) << 100000 << 2;
    QTest::newRow("one row") << QByteArray(kManyRows) << 1 << 2;
    QTest::newRow("no row") << QByteArray("select n, 'x' as pad from generate_series(1, $1::int) n where false") << 5 << 2;
    // No parameter: -1.
    QTest::newRow("a command") << QByteArray("set application_name = 'wk'") << -1 << 0;
}

void TstRowStream::rowsArriveOneAtATime()
{
    QFETCH(QByteArray, sql);
    QFETCH(int, rows);
    QFETCH(int, columns);
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    KeptRows kept;
    c.execRows(sql, upTo(rows), kept);
    QCOMPARE(kept.starts, 1);
    QCOMPARE(kept.columns, columns);
    const int expected = sql.contains("where false") || rows < 0 ? 0 : rows;
    QVERIFY(kept.holdsOneTo(expected));
    // No result ever held more than one row in libpq's form.
    QCOMPARE(kept.mostInOneTake, expected > 0 ? 1 : 0);
}

void TstRowStream::preparedFromTheSecondRun()
{
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    const PgConnection::Hold hold(c);
    for (int run = 1; run <= 3; ++run) {
        KeptRows kept;
        c.execRows(kManyRows, upTo(1000 + run), kept);
        QVERIFY(kept.holdsOneTo(1000 + run));
        const PgResult prepared = c.exec("select count(*) from pg_prepared_statements where statement = $1",
                                         {PgParam::from(QString::fromLatin1(kManyRows), FieldType::LongText)});
        QCOMPARE(QByteArray(prepared.value(0, 0)), QByteArray(run == 1 ? "0" : "1"));
    }
    QCOMPARE(c.connectCount(), 1);
}

void TstRowStream::serverFailureIsThrownWithItsMessage()
{
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    KeptRows kept;
    try {
        // Fails halfway, after rows went out.
        c.execRows("select 10 / (5000 - n) from generate_series(1, 10000) n", {}, kept);
        QFAIL("a read that failed halfway ended well");
    } catch (const DbError &e) {
        QCOMPARE(e.message(), QStringLiteral("division by zero"));
        QCOMPARE(e.sqlState(), QStringLiteral("22012"));
        QVERIFY(!e.connectionLost());
    }
    QCOMPARE(scalar(c, "select 7"), QStringLiteral("7"));
    QCOMPARE(c.connectCount(), 1);
}

void TstRowStream::sessionLostHalfwayThroughTheRows_data()
{
    QTest::addColumn<QString>("where");   // what holds the read to its session, if anything
    QTest::addColumn<bool>("readAgain");
    QTest::newRow("nothing holds it: read again whole on a new session") << "none" << true;
    QTest::newRow("in a transaction: the loss is told") << "transaction" << false;
    QTest::newRow("on a pinned session: the loss is told") << "pin" << false;
}

void TstRowStream::sessionLostHalfwayThroughTheRows()
{
    QFETCH(QString, where);
    QFETCH(bool, readAgain);
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    const PgConnection::Hold hold(c);
    std::unique_ptr<PgConnection::SessionPin> pin;
    if (where == QLatin1String("pin"))
        pin = std::make_unique<PgConnection::SessionPin>(c);
    if (where == QLatin1String("transaction"))
        c.exec("begin");
    QCOMPARE(scalar(c, "select 1"), QStringLiteral("1"));
    const int pid = c.backendPid();
    QVERIFY(pid != 0);

    constexpr int kRows = 200000;
    KeptRows kept;
    kept.actAt = 1000;
    kept.act = [&] { TestDb::adminExec(db.name(), QStringLiteral("select pg_terminate_backend(%1)").arg(pid)); };
    const DbLogRecorder log;
    QString error;
    try {
        c.execRows(kManyRows, upTo(kRows), kept);
    } catch (const DbError &e) {
        error = e.message();
        QVERIFY(e.connectionLost());
    }
    // The session ended with part of the rows taken, never all of them.
    QVERIFY2(kept.taken >= 1000, qPrintable(QString::number(kept.taken)));
    if (readAgain) {
        QCOMPARE(error, QString());
        QCOMPARE(kept.starts, 2);
        QVERIFY(kept.holdsOneTo(kRows));
        QVERIFY(kept.taken > kRows);   // counted across both starts
        QVERIFY2(log.text().contains("session lost while the rows came, reading them again on a new session"),
                 qPrintable(log.text()));
        QCOMPARE(c.connectCount(), 2);
        QVERIFY(c.backendPid() != pid);
    } else {
        QCOMPARE(error, kLost);
        QCOMPARE(kept.starts, 1);
        QVERIFY(kept.values.size() < size_t(kRows));
        QCOMPARE(c.connectCount(), 1);
    }
}

void TstRowStream::sinkFailureLeavesTheSessionUsable()
{
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    const PgConnection::Hold hold(c);
    const int pid = (scalar(c, "select 1"), c.backendPid());
    KeptRows kept;
    kept.actAt = 10;
    kept.act = [] { throw AppError(QStringLiteral("campul lipseste")); };
    try {
        c.execRows(kManyRows, upTo(50000), kept);
        QFAIL("the sink's failure was not thrown");
    } catch (const AppError &e) {
        QCOMPARE(e.message(), QStringLiteral("campul lipseste"));
    }
    QCOMPARE(kept.taken, 10);
    // The rest of the answer was read and let go: the next statement gets its own answer.
    QCOMPARE(scalar(c, "select 8"), QStringLiteral("8"));
    QCOMPARE(c.backendPid(), pid);
    QCOMPARE(c.connectCount(), 1);
}

// Rows that keep coming keep each wait short: the stop is still seen between them.
void TstRowStream::stopHalfwayThroughTheRows()
{
    TestDb db;
    PgConnection c(QStringLiteral("c"));
    db.configure(c);
    const PgConnection::Hold hold(c);
    const int pid = (scalar(c, "select 1"), c.backendPid());
    KeptRows kept;
    bool stop = false;
    kept.actAt = 100;
    kept.act = [&] { stop = true; };
    c.setStopCheck([&] { return stop; });
    constexpr int kRows = 5000;   // about 10 s of rows, 2 ms each
    try {
        c.execRows("select n, repeat('x', 200) from generate_series(1, $1::int) n where pg_sleep(0.002) is not null",
                   upTo(kRows), kept);
        QFAIL("a stop asked halfway through the rows did not end the read");
    } catch (const DbError &e) {
        QCOMPARE(e.message(), kStopped);
        QVERIFY(e.stoppedOnRequest());
        QVERIFY(!e.connectionLost());
    }
    QVERIFY2(kept.taken >= 100 && kept.taken < kRows, qPrintable(QString::number(kept.taken)));
    c.setStopCheck({});
    QCOMPARE(scalar(c, "select 9"), QStringLiteral("9"));
    QCOMPARE(c.backendPid(), pid);
}

QTEST_GUILESS_MAIN(TstRowStream)

#include "tst_rowstream.moc"
