/*
 * Tests the PgQuery dataset against a fresh test database: typed reads and nulls, named
 * parameters, master/detail following, refresh that keeps the position, posting edits, function
 * calls, and a session lost during a load. QtTest runs init before each test function and cleanup
 * after it, so every test starts from the same three tables and a new connection. orders() builds
 * the shared query over `t`, with an update table and key so that edits can be posted. Detail
 * queries bind their `:ref` parameter to the master's `ref` field, and each move of the master
 * posts the detail's pending edit and then re-runs the open details. Two tests route the
 * connection through a latency proxy to count round trips.
 */
#include "DbLogRecorder.h"
#include "LatencyProxyProcess.h"
#include "TestCluster.h"
#include "DbError.h"
#include "AppError.h"
#include "PgConnection.h"
#include "PgFunctionCall.h"
#include "PgQuery.h"

#include <QtTest>
#include <memory>

using F = PgQuery::Field;

// Each test gets a fresh database with two small tables: orders `t` and their notes `det`.
class TstPgQuery : public QObject
{
    Q_OBJECT
private slots:
    // Called by QtTest before each test function, as cleanup is after each.
    void init();
    void cleanup();

    void typedValuesAndNulls();
    void parameters_data();
    void parameters();
    void unknownParameterIsAClearError();
    void detailFollowsMasterIncludingNulls();
    void refreshKeepsCurrentRowByKey();
    void refreshPostsPendingEdit();
    void postUpdatesExactlyOneRow();
    void postRefusedWhenKeyMatchesSeveralRows();
    void moveDetailPostsPendingEditFirst();
    void detailsFollowInOneRoundTrip_data();
    void detailsFollowInOneRoundTrip();
    void editingRules();
    void functionCall();
    void loadLostHalfwayHoldsTheWholeListOrTheOld_data();
    void loadLostHalfwayHoldsTheWholeListOrTheOld();

private:
    // Owns the per-test database; cleanup resets it only after the connection.
    std::unique_ptr<TestDb> db;
    std::unique_ptr<PgConnection> con;
    // With declareFields false the query declares no fields, so their types come from what the
    // server reports.
    std::unique_ptr<PgQuery> orders(bool declareFields = true);
};

void TstPgQuery::init()
{
    db = std::make_unique<TestDb>();
    // Rows used by the tests: the second order has nulls in amount, d, ts and ref; det has notes
    // a1 and a2 for ref 10 and g1 for ref 20; dup has two identical rows with k = 1, so a key on k
    // is ambiguous.
    db->exec(R"(
        create table t(id bigint primary key, name varchar(20) not null, amount double precision,
                       d date, ts timestamp, flag boolean, ref bigint);
        insert into t values
          (5000000001, 'alfa', 1.5, '2026-01-31', '2026-03-29 02:30:00.250', true, 10),
          (5000000002, 'beta', null, null, null, false, null),
          (5000000003, 'gama', -2.25, '2025-12-01', '2025-12-01 23:59:59', null, 20);
        create table det(id serial primary key, ref bigint, info text);
        insert into det(ref, info) values (10, 'a1'), (10, 'a2'), (20, 'g1');
        create table dup(k int, v text);
        insert into dup values (1, 'x'), (1, 'x'), (2, 'y');
        grant all on t, det, dup to kyv;)");
    // The connection is created after the database so that configure can point it there.
    con = std::make_unique<PgConnection>(QStringLiteral("con"));
    db->configure(*con);
}

void TstPgQuery::cleanup()
{
    // The connection goes before the database it points to.
    con.reset();
    db.reset();
}

std::unique_ptr<PgQuery> TstPgQuery::orders(bool declareFields)
{
    // The name given here is the one that prefixes the query's error messages, as
    // unknownParameterIsAClearError shows with "dsX".
    auto q = std::make_unique<PgQuery>(con.get(), QStringLiteral("orders"));
    q->setSql(QStringLiteral("select id, name, amount, d, ts, flag, ref from t order by id"));
    if (declareFields) {
        // The fourth member is true on id and name; editingRules relies on name being required.
        q->addField(F{"id", FieldType::Int64, 0, true});
        q->addField(F{"name", FieldType::String, 20, true});
        q->addField(F{"amount", FieldType::Double});
        q->addField(F{"d", FieldType::Date});
        q->addField(F{"ts", FieldType::DateTime});
        q->addField(F{"flag", FieldType::Bool});
        q->addField(F{"ref", FieldType::Int64});
    }
    // The update table and key let post write the current row back, matched by id.
    q->setUpdateTable(QStringLiteral("t"));
    q->setKeyFields({QStringLiteral("id")});
    return q;
}

void TstPgQuery::typedValuesAndNulls()
{
    // Runs once with declared fields and once without, so the same values and types must come from
    // the server's column types alone.
    for (bool declared : {true, false}) {
        auto q = orders(declared);
        q->open();
        QCOMPARE(q->recordCount(), 3);
        QCOMPARE(q->currentRow(), 0);
        QCOMPARE(q->fieldValue("id").toLongLong(), 5000000001LL);
        QCOMPARE(q->fieldValue("amount").toDouble(), 1.5);
        QCOMPARE(q->fieldValue("d").toDate(), QDate(2026, 1, 31));
        // The timestamp keeps its milliseconds: .250 reads back as 250 ms.
        QCOMPARE(q->fieldValue("ts").toDateTime(), QDateTime(QDate(2026, 3, 29), QTime(2, 30, 0, 250)));
        QCOMPARE(q->fieldValue("flag").toBool(), true);
        // The second row has nulls in four columns.
        q->next();
        for (const char *f : {"amount", "d", "ts", "ref"})
            QVERIFY2(q->fieldIsNull(f), f);
        QCOMPARE(q->field(q->fieldIndex("ts")).type, FieldType::DateTime);
        QCOMPARE(q->field(q->fieldIndex("id")).type, FieldType::Int64);
        // After close there are no rows, and a field value is a null QVariant rather than an
        // error.
        q->close();
        QCOMPARE(q->recordCount(), 0);
        QVERIFY(q->fieldValue("id").isNull());
    }
}

void TstPgQuery::parameters_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("param");
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("rows");

    QTest::newRow("int64") << "select * from t where id = :pId" << "pId" << FieldType::Int64
                           << QVariant(5000000002LL) << 1;
    // pD is one parameter although it appears twice; both non-null dates in `t` fall within the
    // 100 days, giving 2 rows.
    QTest::newRow("date between, used twice")
        << "select * from t where d between :pD and :pD + 100" << "pD" << FieldType::Date
        << QVariant(QDate(2025, 12, 1)) << 2;
    // This row leaves param empty, so setParam is never called and :pDataIncep stays null;
    // `between` with a null bound matches no row.
    QTest::newRow("never set is null: matches nothing")
        << "select * from t where cast(ts as date) between :pDataIncep and current_date" << "" << FieldType::Date
        << QVariant() << 0;
    // The quotes stay inside the value: no name equals the whole string, so 0 rows come back.
    QTest::newRow("text is data, never SQL")
        << "select * from t where name = :pName" << "pName" << FieldType::String
        << QVariant("alfa' or '1'='1") << 0;
    // The SQL says :PNAME while the lookups use pname; lower('GAMA') matches the gama row.
    QTest::newRow("case of the name does not matter")
        << "select * from t where name = lower(:PNAME)" << "pname" << FieldType::String << QVariant("GAMA") << 1;
}

void TstPgQuery::parameters()
{
    QFETCH(QString, sql);
    QFETCH(QString, param);
    QFETCH(FieldType, type);
    QFETCH(QVariant, value);
    QFETCH(int, rows);
    PgQuery q(con.get(), QStringLiteral("q"));
    q.setSql(sql);
    // Every parameter the parser found gets the row's type, including one that is never set.
    for (const QString &name : q.paramNames())
        q.setParamType(name, type);
    if (!param.isEmpty())
        q.setParam(param, value);
    q.open();
    QCOMPARE(q.recordCount(), rows);
}

void TstPgQuery::unknownParameterIsAClearError()
{
    PgQuery q(con.get(), QStringLiteral("dsX"));
    q.setSql(QStringLiteral("select * from t where id = :pId"));
    try {
        // 'pIdd' is not among the parsed names, so setParam throws at once and the message names
        // the query.
        q.setParam(QStringLiteral("pIdd"), 1);
        QFAIL("an unknown parameter was accepted");
    } catch (const AppError &e) {
        QCOMPARE(e.message(), QStringLiteral("dsX: parametrul 'pIdd' nu exista"));
    }
}

void TstPgQuery::detailFollowsMasterIncludingNulls()
{
    auto master = orders();
    PgQuery detail(con.get(), QStringLiteral("detail"));
    detail.setSql(QStringLiteral("select id, ref, info from det where ref = :ref order by id"));
    detail.setParamType(QStringLiteral("ref"), FieldType::Int32);   // takes the master field's type
    // Maps the detail's parameter ref to the master's field ref.
    detail.setMaster(master.get(), {{QStringLiteral("ref"), QStringLiteral("ref")}});

    master->open();
    // Opening the master does not open the detail.
    QVERIFY(!detail.isOpen());   // a closed detail stays closed
    master->next();
    QVERIFY(!detail.isOpen());

    master->first();
    detail.open();
    QCOMPARE(detail.recordCount(), 2);
    QCOMPARE(detail.fieldText("info"), QStringLiteral("a1"));
    // Counts re-runs of the detail from here on: each move of the master to another row re-runs
    // the open detail once.
    QSignalSpy resets(&detail, &PgQuery::dataReset);
    master->next();                             // ref is null: nothing matches
    QCOMPARE(detail.recordCount(), 0);
    master->next();
    QCOMPARE(detail.recordCount(), 1);
    QCOMPARE(detail.fieldText("info"), QStringLiteral("g1"));
    // Two moves, two resets; the null-ref row also ran the detail and left it empty.
    QCOMPARE(resets.count(), 2);
    master->last();                             // no move: the detail does not run again
    QCOMPARE(resets.count(), 2);
}

void TstPgQuery::refreshKeepsCurrentRowByKey()
{
    auto q = orders();
    q->open();
    // locate makes row 1 current by value.
    q->locate(QStringLiteral("id"), 5000000002LL);
    QCOMPARE(q->currentRow(), 1);
    // The two new ids sort ahead of the existing ones, so the same key moves from row 1 to row 3
    // of 5.
    db->exec("insert into t(id, name) values (1, 'first'), (2, 'second')");
    QSignalSpy moved(q.get(), &PgQuery::currentChanged);
    q->refresh();
    QCOMPARE(q->recordCount(), 5);
    QCOMPARE(q->fieldValue("id").toLongLong(), 5000000002LL);
    QCOMPARE(q->currentRow(), 3);
    // The key's new position is reported by one currentChanged.
    QCOMPARE(moved.count(), 1);

    // Its key gone, the current row stays at the same position.
    db->exec("delete from t where id = 5000000002");
    // The order is now 1, 2, 5000000001, 5000000003, so row 3 holds the next key.
    q->refresh();
    QCOMPARE(q->currentRow(), 3);
    QCOMPARE(q->fieldValue("id").toLongLong(), 5000000003LL);
}

void TstPgQuery::refreshPostsPendingEdit()
{
    auto q = orders();
    q->open();
    // setFieldValue alone puts the query in Edit, without a call to edit().
    q->setFieldValue(QStringLiteral("name"), QStringLiteral("ALFA-NOU"));
    QCOMPARE(q->state(), PgQuery::State::Edit);
    // Nothing is written until the edit is posted.
    QCOMPARE(db->scalar("select name from t where id = 5000000001"), QStringLiteral("alfa"));
    // refresh posts the pending edit before reloading.
    q->refresh();
    QCOMPARE(q->state(), PgQuery::State::Browse);
    QCOMPARE(db->scalar("select name from t where id = 5000000001"), QStringLiteral("ALFA-NOU"));
    QCOMPARE(q->fieldText("name"), QStringLiteral("ALFA-NOU"));
}

void TstPgQuery::postUpdatesExactlyOneRow()
{
    auto q = orders();
    q->open();
    q->next();
    // A text snapshot of every other row, used to prove that the post touched only row 5000000002.
    const QString before = db->scalar("select string_agg(t::text, '|' order by id) from t where id <> 5000000002");
    q->edit();
    q->setFieldValue(QStringLiteral("amount"), 9.75);
    q->setFieldValue(QStringLiteral("d"), QDate(2024, 2, 29));
    q->post();
    QCOMPARE(db->scalar("select amount::text || ' ' || d::text || ' ' || name from t where id = 5000000002"),
             QStringLiteral("9.75 2024-02-29 beta"));
    QCOMPARE(db->scalar("select string_agg(t::text, '|' order by id) from t where id <> 5000000002"), before);
    QCOMPARE(q->fieldValue("amount").toDouble(), 9.75);
    // value(row, column) reads row 1 directly from the buffer, which holds the posted date.
    QCOMPARE(q->value(1, q->fieldIndex("d")).toDate(), QDate(2024, 2, 29));
}

void TstPgQuery::postRefusedWhenKeyMatchesSeveralRows()
{
    PgQuery q(con.get(), QStringLiteral("dup"));
    q.setSql(QStringLiteral("select k, v from dup order by k"));
    q.setUpdateTable(QStringLiteral("dup"));
    q.setKeyFields({QStringLiteral("k")});
    q.open();
    q.setFieldValue(QStringLiteral("v"), QStringLiteral("changed"));
    // Key k = 1 matches two rows, so post throws AppError and no row is changed.
    QVERIFY_THROWS_EXCEPTION(AppError, q.post());
    QCOMPARE(db->count("select count(*) from dup where v = 'changed'"), 0);
    QCOMPARE(q.state(), PgQuery::State::Edit);   // the edit is kept: the operator decides
    // cancel brings back the loaded 'x'.
    q.cancel();
    QCOMPARE(q.fieldText("v"), QStringLiteral("x"));
}

void TstPgQuery::moveDetailPostsPendingEditFirst()
{
    auto master = orders();
    PgQuery detail(con.get(), QStringLiteral("detail"));
    detail.setSql(QStringLiteral("select id, ref, info from det where ref = :ref order by id"));
    detail.setMaster(master.get(), {{QStringLiteral("ref"), QStringLiteral("ref")}});
    detail.setUpdateTable(QStringLiteral("det"));
    detail.setKeyFields({QStringLiteral("id")});
    master->open();
    detail.open();
    detail.next();
    // Edits the detail's second row (a2) and leaves the edit pending.
    detail.setFieldValue(QStringLiteral("info"), QStringLiteral("a2-nou"));
    // Moving the master posts the detail's edit first, then re-runs the detail for ref 20.
    master->last();
    QCOMPARE(db->scalar("select info from det where id = 2"), QStringLiteral("a2-nou"));
    QCOMPARE(db->count("select count(*) from det where info like '%nou'"), 1);
    QCOMPARE(detail.fieldText("info"), QStringLiteral("g1"));

    // A refused post keeps the master where it is and the detail in edit.
    master->first();
    // A null info with the new not-null constraint makes the post fail; the master's move throws
    // and does not happen.
    detail.setFieldValue(QStringLiteral("info"), QVariant());
    db->exec("alter table det alter column info set not null");
    QVERIFY_THROWS_EXCEPTION(AppError, master->next());
    QCOMPARE(master->currentRow(), 0);
    QCOMPARE(detail.state(), PgQuery::State::Edit);
}

void TstPgQuery::detailsFollowInOneRoundTrip_data()
{
    QTest::addColumn<QString>("secondSql");   // the second detail's statement
    QTest::addColumn<QStringList>("seen");     // per master row: the first detail's rows / the second's, or the error
    const QString notes = QStringLiteral("select id, ref, info from det where ref = :ref order by id");
    // Master rows have ref 10, null and 20, so the null row shows "/" with both details empty.
    QTest::newRow("both read") << notes
                               << QStringList{"a1,a2/a1,a2", "/", "g1/g1"};
    // The server refuses the second read at the last row: the move reports it, the reads of the
    // other rows are unaffected and the session takes the next move.
    QTest::newRow("second refused at one row")
        << QStringLiteral("select id, ref, info from det where ref = :ref and 1 / (20 - coalesce(:ref, 0)) = 1 / (20 - coalesce(:ref, 0)) order by id")
        << QStringList{"a1,a2/a1,a2", "/", "division by zero"};
    // The table does not exist, so preparing fails at every move and each row sees the error.
    QTest::newRow("second refused when prepared")
        << QStringLiteral("select id, ref, info from no_such_table where ref = :ref")
        << QStringList{"relation \"no_such_table\" does not exist", "relation \"no_such_table\" does not exist",
                       "relation \"no_such_table\" does not exist"};
}

// The open details of a master go to the server together: one round trip a move (counted at a
// proxy in front of the server), preparing included, each detail with its own rows.
void TstPgQuery::detailsFollowInOneRoundTrip()
{
    QFETCH(QString, secondSql);
    QFETCH(QStringList, seen);
    const TestCluster &cluster = TestCluster::instance();
    LatencyProxyProcess proxy(qEnvironmentVariable("WK_BIN_DIR") + "/tools/latencyproxy/wk-latencyproxy",
                              cluster.host(), cluster.port(), 0);
    // Every message now passes through the proxy, which counts the round trips.
    con->setPort(proxy.port());
    // The password is looked up under the cluster's port, since the connection now names the
    // proxy's port.
    con->setPassword(LatencyProxyProcess::passwordFromPassFile(cluster.value(QStringLiteral("WK_PG_PASSFILE")),
                                                               cluster.port(), cluster.user()));

    auto master = orders();
    master->open();
    PgQuery first(con.get(), QStringLiteral("first"));
    first.setSql(QStringLiteral("select id, ref, info from det where ref = :ref order by id"));
    first.setMaster(master.get(), {{QStringLiteral("ref"), QStringLiteral("ref")}});
    first.open();
    PgQuery second(con.get(), QStringLiteral("second"));
    second.setSql(secondSql);
    second.setMaster(master.get(), {{QStringLiteral("ref"), QStringLiteral("ref")}});
    second.setReadOnly(true);
    // With the missing table, open throws; close leaves the query closed so the branch below opens
    // it.
    try {
        second.open();
    } catch (const DbError &) {
        second.close();
    }
    // The second is opened by hand when its own open failed: a closed detail does not follow.
    if (!second.isOpen()) {
        second.setSql(QStringLiteral("select id, ref, info from det where ref = :ref order by id"));
        second.open();
        // The failing text goes back in while the query stays open, so the moves below run it.
        second.setSql(secondSql);
    }
    // Away from the first row without following, so that each row below is reached by a move.
    master->setDetailsFollow(false);
    master->last();
    master->setDetailsFollow(true);

    // Joins the info column of all rows with commas; an empty query gives an empty string.
    auto infos = [](const PgQuery &q) {
        QStringList texts;
        for (int r = 0; r < q.recordCount(); ++r)
            texts << q.value(r, q.fieldIndex(QStringLiteral("info"))).toString();
        return texts.join(',');
    };
    for (int row = 0; row < 3; ++row) {
        // Resetting before each move makes each count cover that move alone.
        proxy.reset();
        QString got;
        try {
            master->moveTo(row);
            got = infos(first) + '/' + infos(second);
        } catch (const DbError &e) {
            got = e.message();
        }
        QCOMPARE(got, seen[row]);
        // Both details together cost one round trip even when the server refused one of them, and
        // no reconnect was needed.
        QCOMPARE(proxy.stats().roundTrips, 1);
        QCOMPARE(con->connectCount(), 1);
    }
    // The session still takes plain statements after the pipelines.
    QCOMPARE(QString::fromUtf8(con->exec("select count(*) from det").value(0, 0)), QStringLiteral("3"));
}

void TstPgQuery::editingRules()
{
    auto q = orders();
    q->open();
    q->setFieldValue(QStringLiteral("name"), QStringLiteral("x"));
    // cancel brings back the loaded value and writes nothing.
    q->cancel();
    QCOMPARE(q->fieldText("name"), QStringLiteral("alfa"));
    QCOMPARE(db->scalar("select name from t where id = 5000000001"), QStringLiteral("alfa"));

    q->setFieldValue(QStringLiteral("name"), QStringLiteral("moved"));
    // The pending edit was posted by the move.
    q->next();   // a move posts
    QCOMPARE(db->scalar("select name from t where id = 5000000001"), QStringLiteral("moved"));

    q->setFieldValue(QStringLiteral("name"), QVariant());   // required
    QVERIFY_THROWS_EXCEPTION(AppError, q->post());
    q->cancel();

    auto ro = orders();
    // On a read-only query edit throws and the state stays Browse.
    ro->setReadOnly(true);
    ro->open();
    QVERIFY_THROWS_EXCEPTION(AppError, ro->edit());
    QCOMPARE(ro->state(), PgQuery::State::Browse);

    PgQuery fixedField(con.get(), QStringLiteral("f"));
    fixedField.setSql(QStringLiteral("select id, name from t order by id"));
    // The fifth member true on id makes setting that field throw.
    fixedField.addField(F{"id", FieldType::Int64, 0, true, true});
    fixedField.addField(F{"name", FieldType::String, 20});
    fixedField.setUpdateTable(QStringLiteral("t"));
    fixedField.setKeyFields({QStringLiteral("id")});
    fixedField.open();
    QVERIFY_THROWS_EXCEPTION(AppError, fixedField.setFieldValue(QStringLiteral("id"), 1));
}

void TstPgQuery::functionCall()
{
    db->exec("create function f_add(a bigint, b text) returns bigint language sql as $$ select a + length(b) $$");
    PgFunctionCall call(con.get(), QStringLiteral("f_add"));
    call.setSql(QStringLiteral("SELECT f_add(:pA, :pB)"));
    // Parameter names match in any case: pa, PA and pA are the same parameter.
    call.setParamType(QStringLiteral("pa"), FieldType::Int64);
    call.addOutParam(QStringLiteral("pResult"), FieldType::Int64);
    call.setParam(QStringLiteral("PA"), 5000000000LL);
    call.setParam(QStringLiteral("pb"), QStringLiteral("abc"));
    // 5000000000 + length('abc') = 5000000003, read back through the out parameter.
    call.execute();
    QCOMPARE(call.outValue(QStringLiteral("presult")).toLongLong(), 5000000003LL);
    // A null a makes a + length(b) null, so the out value is null.
    call.setParam(QStringLiteral("pA"), QVariant());
    call.execute();
    QVERIFY(call.outValue(QStringLiteral("pResult")).isNull());
}

// The rows of a load come one at a time; a session lost while they come never leaves a half
// list: the load reads them again whole on a new session, or, where the read may not go to another
// session, fails and the list stays as it was.
void TstPgQuery::loadLostHalfwayHoldsTheWholeListOrTheOld_data()
{
    QTest::addColumn<bool>("pinned");
    QTest::newRow("read again whole on a new session") << false;
    QTest::newRow("pinned session: the loss is told, the old list stays") << true;
}

void TstPgQuery::loadLostHalfwayHoldsTheWholeListOrTheOld()
{
    QFETCH(bool, pinned);
    PgQuery q(con.get(), QStringLiteral("rows"));
    // About 3 s of rows, a millisecond each, as a slow server sends a long list.
    q.setSql(QStringLiteral("select n, repeat('x', 100) as pad from generate_series(1, :pCount) n "
                            "where pg_sleep(:pPause) is not null"));
    q.setParamType(QStringLiteral("pCount"), FieldType::Int32);
    q.setParamType(QStringLiteral("pPause"), FieldType::Double);
    // The first open, 10 rows with no pause, gives the old list that the pinned case must keep.
    q.setParam(QStringLiteral("pCount"), 10);
    q.setParam(QStringLiteral("pPause"), 0.0);
    // The hold keeps the session across returns to the event loop while the refresh waits.
    const PgConnection::Hold hold(*con);
    std::unique_ptr<PgConnection::SessionPin> pin;
    // The pin forbids the reload from moving to another session.
    if (pinned)
        pin = std::make_unique<PgConnection::SessionPin>(*con);
    q.open();
    QCOMPARE(q.recordCount(), 10);
    // The backend running this session, ended below by an admin statement.
    const int pid = con->backendPid();

    constexpr int kRows = 3000;
    q.setParam(QStringLiteral("pCount"), kRows);
    q.setParam(QStringLiteral("pPause"), 0.001);
    // Lets the timer fire while the refresh is waiting on rows.
    con->setEventsWhileWaiting(true);
    int resets = 0;
    connect(&q, &PgQuery::dataReset, this, [&] { ++resets; });
    QTimer::singleShot(800, this, [&] {
        TestDb::adminExec(db->name(), QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
    });
    // Records the db log during the refresh for the message checked below.
    const DbLogRecorder log;
    QString error;
    try {
        q.refresh();
    } catch (const DbError &e) {
        error = e.message();
    }
    con->setEventsWhileWaiting(false);
    // In both rows the terminated backend is no longer this session's.
    QVERIFY(con->backendPid() != pid);
    const int rows = q.recordCount();
    // Unpinned, the list is read again whole (3000 rows); pinned, the old 10 remain.
    const int expected = pinned ? 10 : kRows;
    QCOMPARE(rows, expected);
    for (int r = 0; r < rows; ++r)
        QCOMPARE(q.value(r, 0).toInt(), r + 1);
    if (pinned) {
        QCOMPARE(error, QStringLiteral("Conexiunea la baza de date s-a pierdut: serverul a inchis-o. Actiunea poate fi repetata."));
        // The old list was never reset.
        QCOMPARE(resets, 0);
    } else {
        QCOMPARE(error, QString());
        // One reset for the list read again whole, on a second connect.
        QCOMPARE(resets, 1);
        QVERIFY2(log.text().contains("session lost while the rows came"), qPrintable(log.text()));
        QCOMPARE(con->connectCount(), 2);
    }
}

// Runs with a QCoreApplication, so timers and the event loop work without a GUI.
QTEST_GUILESS_MAIN(TstPgQuery)
#include "tst_pgquery.moc"
