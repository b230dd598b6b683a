#include "DbLogRecorder.h"
#include "DialogRecorder.h"
#include "KalvoraTestMain.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "TfrmLogin.h"
#include "CompanyWorkLock.h"
#include "OrderImport.h"
#include "ApplicationTitle.h"
#include "DbError.h"
#include "PgConnection.h"
#include "DataGrid.h"
#include "DbCalcEdit.h"
#include "DbDateEdit.h"
#include "GridTableView.h"

#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

// What the operator reads when the server ended the session, and when it is not back yet.
const QString kLost = QStringLiteral("Conexiunea la baza de date s-a pierdut: serverul a inchis-o. Actiunea poate fi repetata.");
const QString kLostNoAnswer = QStringLiteral(
    "Conexiunea la baza de date s-a pierdut: serverul a inchis-o si nu raspunde inca. "
    "Actiunea poate fi repetata cand serverul raspunde din nou.");
const QString kPassword = QStringLiteral("Parola-1");
constexpr qint64 kBase = 9300000000;


// The database user's password, as the cluster's password file holds it.
QString databasePassword()
{
    QFile f(TestCluster::instance().value("WK_PG_PASSFILE"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = f.readLine().trimmed().split(':');
    return fields.size() == 5 ? QString::fromUtf8(fields[4]) : QString();
}

QString text(PgConnection &c, const QByteArray &sql, PgConnection::Statement kind = PgConnection::Statement::Write)
{
    PgResult r = c.exec(sql, {}, kind);
    return r.isNull(0, 0) ? QStringLiteral("<null>") : QString::fromUtf8(r.value(0, 0));
}

// Runs `act` in a thread of its own as soon as a statement of `database` sleeps in pg_sleep,
// that is while the statement runs; the thread ends there.
class WhileItRuns
{
public:
    WhileItRuns(const QString &database, std::function<void(const QString &pid)> act)
    {
        m_thread.reset(QThread::create([this, database, act] {
            try {
                for (int i = 0; i < 1500; ++i) {
                    const QString pid = TestDb::adminScalar(
                        "postgres", QStringLiteral("select pid from pg_stat_activity where datname = '%1' "
                                                   "and wait_event = 'PgSleep' limit 1").arg(database));
                    if (!pid.isEmpty()) {
                        act(pid);
                        return;
                    }
                    QThread::msleep(20);
                }
                m_failure = "the statement never ran";
            } catch (const std::exception &e) {
                m_failure = e.what();
            }
        }));
        m_thread->start();
    }
    // Waits for the thread; what went wrong in it, or an empty text.
    QString finish()
    {
        m_thread->wait();
        return QString::fromStdString(m_failure);
    }
    ~WhileItRuns() { m_thread->wait(); }

private:
    std::unique_ptr<QThread> m_thread;
    std::string m_failure;
};

void terminateSession(const QString &pid)
{
    TestDb::adminExec("postgres", QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
}

} // namespace

// The program across restarts of its database server, restarted for real with pg_ctl. The cluster
// is this test's own (fixture pg_restart): the shared one keeps serving the tests beside it.
class TstRestart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void idleSessionAfterRestart_data();
    void idleSessionAfterRestart();
    void sessionEndsUnderAStatement_data();
    void sessionEndsUnderAStatement();
    void loginAfterRestart_data();
    void loginAfterRestart();
    void bulkImportAcrossRestart_data();
    void bulkImportAcrossRestart();
    void workLockAcrossRestart_data();
    void workLockAcrossRestart();
    void rowMovesWhileTheServerIsDown_data();
    void rowMovesWhileTheServerIsDown();

private:
    void startProgram();
    void logOrders(int count);
    void searchOrders();

    std::unique_ptr<DbLogRecorder> dbLog;
    std::unique_ptr<TestDb> erp;
    std::unique_ptr<TestDb> dir;
    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<DialogRecorder> rec;
    std::unique_ptr<KalvoraProgram> program;
};

void TstRestart::initTestCase()
{
    dbLog = std::make_unique<DbLogRecorder>();
}

void TstRestart::init()
{
    dbLog->clear();
    erp = std::make_unique<TestDb>();
    erp->exec(QStringLiteral(
        "create sequence wk_calls; create table wk_runs (n bigint);"
        "create table wk_config (sleep_at bigint, peek_sleeps boolean); insert into wk_config values (0, false);"
        // A call that records each of its runs that commits; the run numbered sleep_at sleeps, so
        // that the session can end while it runs (the numbers survive a rollback).
        "create function wk_record() returns bigint language plpgsql as $f$"
        " declare n bigint := nextval('wk_calls');"
        " begin insert into wk_runs values (n);"
        " if n = (select sleep_at from wk_config) then perform pg_sleep(20); end if; return n; end $f$;"
        // A read: how many runs committed; it sleeps first when peek_sleeps.
        "create function wk_peek() returns bigint language plpgsql as $f$"
        " begin if (select peek_sleeps from wk_config) then perform pg_sleep(20); end if;"
        " return (select count(*) from wk_runs); end $f$;"
        "alter sequence wk_calls owner to kyv; alter table wk_runs owner to kyv; alter table wk_config owner to kyv;"
        "alter function wk_record() owner to kyv; alter function wk_peek() owner to kyv;"));
}

void TstRestart::cleanup()
{
    // A case that failed half-way may have left the server stopped.
    TestCluster::restart(TestCluster::Phase::Up);
    program.reset();
    rec.reset();
    dir.reset();
    erp.reset();
    config.reset();
    // Whatever happened, the details stayed in the log and the password in its file.
    const QString password = databasePassword();
    QVERIFY(!password.isEmpty());
    QVERIFY(!dbLog->text().contains(password));
}

void TstRestart::idleSessionAfterRestart_data()
{
    QTest::addColumn<bool>("held");          // disconnected mode, held by an action; else kept like the directory's
    QTest::addColumn<bool>("idle");          // control went back to the event loop around the restart
    QTest::addColumn<bool>("transaction");   // a transaction was open on the session
    QTest::addColumn<bool>("immediate");     // immediate shutdown: no FATAL, only a warning and the end of the stream
    QTest::addColumn<QString>("message");    // of the first action after the restart; empty: it works

    QTest::newRow("kept session, fast restart") << false << true << false << false << "";
    QTest::newRow("kept session, immediate restart") << false << true << false << true << "";
    QTest::newRow("held session, fast restart") << true << true << false << false << "";
    QTest::newRow("held session, immediate restart") << true << true << false << true << "";
    QTest::newRow("kept session, no event loop between") << false << false << false << false << "";
    QTest::newRow("open transaction, fast restart") << false << true << true << false << kLost;
}

// The statements of the next action go out at once, on a new session, when nothing can run twice.
void TstRestart::idleSessionAfterRestart()
{
    QFETCH(bool, held);
    QFETCH(bool, idle);
    QFETCH(bool, transaction);
    QFETCH(bool, immediate);
    QFETCH(QString, message);

    PgConnection c(QStringLiteral("c"));
    erp->configure(c);
    c.setDisconnectedMode(held);
    std::unique_ptr<PgConnection::Hold> hold(held ? new PgConnection::Hold(c) : nullptr);
    if (transaction)
        c.exec("begin");
    QCOMPARE(text(c, "select wk_record()"), QStringLiteral("1"));
    if (idle)
        QCoreApplication::processEvents();
    QVERIFY(c.isConnected());

    TestCluster::restart(TestCluster::Phase::Both,
                         immediate ? TestCluster::Shutdown::Immediate : TestCluster::Shutdown::Fast);
    if (idle)
        QCoreApplication::processEvents();

    if (!message.isEmpty()) {
        try {
            text(c, "select count(*) from wk_runs", PgConnection::Statement::Read);
            QFAIL("a statement ran outside the transaction that the server ended");
        } catch (const DbError &e) {
            QCOMPARE(e.message(), message);
            QVERIFY(e.connectionLost());
        }
        QVERIFY(!c.isConnected());
        QCOMPARE(c.connectCount(), 1);
        // The next action starts afresh, outside any transaction; the ended one left nothing.
        QCOMPARE(text(c, "select count(*) from wk_runs", PgConnection::Statement::Read), QStringLiteral("0"));
        QCOMPARE(c.connectCount(), 2);
        return;
    }
    // A query, then a function call, each at its first try.
    QCOMPARE(text(c, "select current_database()", PgConnection::Statement::Read), erp->name());
    QCOMPARE(text(c, "select wk_record()"), QStringLiteral("2"));
    QCOMPARE(c.connectCount(), 2);
    QCOMPARE(erp->count("select count(*) from wk_runs"), 2);
    if (!immediate)
        QVERIFY2(dbLog->text().contains("57P01"), qPrintable(dbLog->text()));
}

void TstRestart::sessionEndsUnderAStatement_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("transaction");
    QTest::addColumn<QString>("event");      // what ends the session
    QTest::addColumn<QString>("outcome");    // the statement's value, or the message raised
    QTest::addColumn<int>("runs");           // runs of wk_record that committed
    QTest::addColumn<int>("connects");       // sessions the connection opened

    const QByteArray call = "select wk_record()";
    const QByteArray read = "select wk_peek()";
    // Sent on a session the server ended meanwhile: what answers it is the server's 57P01.
    QTest::newRow("read, restart before it") << read << true << false << "restart before" << "0" << 0 << 2;
    QTest::newRow("function call, restart before it") << call << false << false << "restart before" << "2" << 2 << 2;
    // 57P01 while it runs: rolled back, so sent again, and it runs once.
    QTest::newRow("function call, session ended while it runs") << call << false << false << "terminate" << "3" << 2 << 2;
    QTest::newRow("function call, server shut down while it runs")
        << call << false << false << "stop fast" << kLostNoAnswer << 1 << 1;
    // No word from the server: the outcome is unknown, so a call is never sent again; a read is.
    QTest::newRow("function call, server killed while it runs")
        << call << false << false << "stop immediate" << kLost << 1 << 1;
    QTest::newRow("read, server killed while it runs") << read << true << false << "stop immediate" << kLostNoAnswer << 0 << 1;
    // Inside a transaction nothing is sent again: the transaction is gone.
    QTest::newRow("function call in a transaction, session ended while it runs")
        << call << false << true << "terminate" << kLost << 1 << 1;
}

void TstRestart::sessionEndsUnderAStatement()
{
    QFETCH(QByteArray, sql);
    QFETCH(bool, read);
    QFETCH(bool, transaction);
    QFETCH(QString, event);
    QFETCH(QString, outcome);
    QFETCH(int, runs);
    QFETCH(int, connects);
    const auto kind = read ? PgConnection::Statement::Read : PgConnection::Statement::Write;

    PgConnection c(QStringLiteral("c"));
    erp->configure(c);
    // The statement ran on this session before: it is prepared, only its execution goes out.
    text(c, sql, kind);
    if (transaction)
        c.exec("begin");
    if (event != "restart before")
        erp->exec("update wk_config set sleep_at = 2, peek_sleeps = true");
    QCOMPARE(c.connectCount(), 1);

    std::unique_ptr<WhileItRuns> during;
    if (event == "restart before")
        TestCluster::restart();
    else if (event == "terminate")
        during = std::make_unique<WhileItRuns>(erp->name(), terminateSession);
    else
        during = std::make_unique<WhileItRuns>(erp->name(), [event](const QString &) {
            TestCluster::restart(TestCluster::Phase::Down, event == "stop immediate" ? TestCluster::Shutdown::Immediate
                                                                                       : TestCluster::Shutdown::Fast);
        });

    QString got;
    try {
        got = text(c, sql, kind);
    } catch (const DbError &e) {
        got = e.message();
        QVERIFY(e.connectionLost());
    }
    if (during)
        QCOMPARE(during->finish(), QString());
    QCOMPARE(got, outcome);
    QCOMPARE(c.connectCount(), connects);

    TestCluster::restart(TestCluster::Phase::Up);
    QCOMPARE(erp->count("select count(*) from wk_runs"), runs);
    // Whatever ended the session, the next statement works.
    erp->exec("update wk_config set peek_sleeps = false");
    QCOMPARE(text(c, "select wk_peek()", PgConnection::Statement::Read), QString::number(runs));
}

void TstRestart::startProgram()
{
    rec = std::make_unique<DialogRecorder>();
    program = std::make_unique<KalvoraProgram>();
    program->createAll();
}

void TstRestart::loginAfterRestart_data()
{
    QTest::addColumn<bool>("immediate");
    QTest::addColumn<bool>("staysDown");   // the server is still down at the first attempt after it
    QTest::newRow("fast restart") << false << false;
    QTest::newRow("immediate restart") << true << false;
    QTest::newRow("server still down, then back") << false << true;
}

// A failed attempt leaves the directory connection connected; after a restart the next attempt
// works at its first try, or says in plain words that the server is gone.
void TstRestart::loginAfterRestart()
{
    QFETCH(bool, immediate);
    QFETCH(bool, staysDown);

    config = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
    const QString title = ApplicationTitle::current();
    const TestCluster &cl = TestCluster::instance();
    dir = std::make_unique<TestDb>(QStringLiteral("tpl_dir"));
    dir->exec(QStringLiteral("insert into m_firma(nume_firma, ip, port, db_name, activ, m_site, pw_hash_type) values"
                             " ('ACME', '%1', %2, '%3', true, false, 'HashSHA2')")
                  .arg(cl.host()).arg(cl.port()).arg(erp->name()));
    erp->exec(QStringLiteral(
        "insert into emitent(emitent, operator_parola, eu_punct_lucru) values"
        " ('ion', encode(sha256(convert_to('%1', 'UTF8')), 'hex'), 'PL-Centru');"
        "insert into aplicatie_mob(aplicatie_mob, activ) values (upper('%2'), true);"
        "insert into aplicatie_mob_emitent(aplicatie_mob, emitent, rol) values (upper('%2'), 'ion', 'operator');"
        "insert into eu(denumire, jas_ip) values ('Firma Demo SRL', '10.1.2.3');")
                  .arg(kPassword, title));
    startProgram();
    dmCon->conKyvMob.setServer(cl.host());
    dmCon->conKyvMob.setPort(cl.port());
    dmCon->conKyvMob.setDatabase(dir->name());
    frmLogin->show();

    auto type = [](QLineEdit *edit, const QString &text) {
        edit->selectAll();
        edit->insert(text);
    };
    auto attempt = [&](const QString &password) {
        type(frmLogin->Edit1, QStringLiteral("ACME"));
        type(frmLogin->Edit2, QStringLiteral("ion"));
        type(frmLogin->Edit3, password);
        frmLogin->Button1->click();
        QCoreApplication::processEvents();   // the operator reads the answer: the program is idle
    };
    attempt(QStringLiteral("gresit"));
    QCOMPARE(rec->errors, QStringList{"User, Password eronate."});
    QVERIFY(dmCon->conKyvMob.isConnected());
    rec->clear();

    const auto mode = immediate ? TestCluster::Shutdown::Immediate : TestCluster::Shutdown::Fast;
    TestCluster::restart(staysDown ? TestCluster::Phase::Down : TestCluster::Phase::Both, mode);
    QCoreApplication::processEvents();
    if (staysDown) {
        attempt(kPassword);
        QCOMPARE(rec->errors, QStringList{kLostNoAnswer});
        QVERIFY(frmLogin->result() != QDialog::Accepted);
        rec->clear();
        TestCluster::restart(TestCluster::Phase::Up);
    }

    attempt(kPassword);
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(frmLogin->result(), int(QDialog::Accepted));
    QCOMPARE(dmCon->glUser, QStringLiteral("ion"));
    QCOMPARE(dmCon->conKyvMob.connectCount(), 2);
}

// Orders 1..count, each with one product that imports.
void TstRestart::logOrders(int count)
{
    QStringList orders;
    const qint64 now = QDateTime::currentSecsSinceEpoch() - 3600;
    for (int k = 1; k <= count; ++k)
        orders << QStringLiteral(
                      R"({"order_id": %1, "external_id": "WEB-%1", "source": "shop", "date_created": %2, "date_confirmed": %2,
            "currency": "RON", "delivery_price": 0, "buyer": {"name": "Client %1", "company": "", "vat_id": "", "email": "c%1@example.test", "phone": ""},
            "delivery": {"name": "Client %1", "address": "Str. 1", "city": "Iasi", "postcode": "700001", "country": "RO"},
            "products": [{"name": "Produs", "sku": "SKU-1", "ean": "", "quantity": 1, "price_brutto": 10, "tax_rate": 19}]})")
                      .arg(kBase + k)
                      .arg(now + k);
    erp->exec(QStringLiteral("select o_kalvora_log_ins($p${\"status\":\"SUCCESS\",\"orders\":[%1]}$p$)").arg(orders.join(',')));
}

void TstRestart::searchOrders()
{
    fKalvoraImportCmdC->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-1));
    fKalvoraImportCmdC->ButtonCauta->click();
}

void TstRestart::bulkImportAcrossRestart_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<QStringList>("shown");   // by the first press
    QTest::newRow("between two orders") << "repaint" << QStringList();
    QTest::newRow("while an order's import runs") << "import" << QStringList{kLostNoAnswer};
    QTest::newRow("while an order's failure is stored") << "store" << QStringList{kLostNoAnswer};
}

// However the server goes away during a bulk import, no order shows an error beside its document,
// nothing that could not be stored is written later, and pressing again finishes the orders, each
// with one document.
void TstRestart::bulkImportAcrossRestart()
{
    QFETCH(QString, when);
    QFETCH(QStringList, shown);
    const int orders = 6;

    erp->exec(QStringLiteral(
        "insert into emitent(emitent) values ('ion');"
        "insert into articol(articol, um, cod_art) values ('Articol 1', 'buc', 'SKU-1');"
        // The third order's import sleeps, or the storing of its failure does (the first three
        // imports fail then), so that the server can go away right then; the pause happens once.
        "create sequence import_calls; create sequence store_calls;"
        "alter function o_kalvora_doc_cmd_c_ins(bigint, text) rename to o_kalvora_doc_cmd_c_ins_real;"
        "create function o_kalvora_doc_cmd_c_ins(piddoc bigint, pemitent text)"
        "  returns table (kyv_data_doc date, kyv_tip_doc varchar(7), kyv_nr_doc varchar(15), kyv_partener varchar(100))"
        "  language plpgsql as $f$ begin"
        "  if %1 then if nextval('import_calls') = 3 then perform pg_sleep(20); end if; end if;"
        "  if %2 then if nextval('import_calls') <= 3 then raise exception 'Refuzata pentru proba'; end if; end if;"
        "  return query select * from o_kalvora_doc_cmd_c_ins_real(piddoc, pemitent); end $f$;"
        "create function wk_pause_store() returns trigger language plpgsql as $f$ begin"
        "  if %2 and new.err_la_import = 'Refuzata pentru proba' then"
        "    if nextval('store_calls') = 3 then perform pg_sleep(20); end if; end if;"
        "  return new; end $f$;"
        "create trigger wk_pause_store before update on log_kalvora for each row execute function wk_pause_store();"
        "alter function o_kalvora_doc_cmd_c_ins(bigint, text) owner to kyv;"
        "alter sequence import_calls owner to kyv; alter sequence store_calls owner to kyv;")
                  .arg(when == "import" ? "true" : "false", when == "store" ? "true" : "false"));
    logOrders(orders);
    // Earlier attempts failed and left their texts.
    erp->exec("update log_kalvora set err_la_import = 'Eroare de la o incercare anterioara'");

    startProgram();
    erp->configure(dmCon->conKyv);
    dmCon->glUser = QStringLiteral("ion");
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    screen->show();
    searchOrders();
    QCOMPARE(screen->dsLogKalvora.recordCount(), orders);
    QCoreApplication::processEvents();   // the operator looks at the list: no session is held
    dmCon->conKyv.releaseNow();

    std::unique_ptr<WhileItRuns> during;
    QString restartFailure;
    const int connectsBefore = dmCon->conKyv.connectCount();
    QTimer betweenOrders;
    if (when == "repaint") {
        // The walk repaints after its first order, the list showing that order's document: the
        // server restarts right then, while no statement runs.
        connect(&betweenOrders, &QTimer::timeout, screen, [&] {
            if (screen->dsLogKalvora.fieldIsNull(QStringLiteral("kyv_nr_doc")))
                return;
            betweenOrders.stop();
            try {
                TestCluster::restart();
            } catch (const std::exception &e) {
                restartFailure = e.what();
            }
        });
        betweenOrders.start(0);
    } else {
        during = std::make_unique<WhileItRuns>(erp->name(), [](const QString &) {
            TestCluster::restart(TestCluster::Phase::Down);
        });
    }
    screen->ButtonImportaToateCmd->click();
    if (during)
        QCOMPARE(during->finish(), QString());
    QCOMPARE(restartFailure, QString());
    QCOMPARE(rec->errors, shown);

    TestCluster::restart(TestCluster::Phase::Up);
    const char *errorBesideDocument =
        "select count(*) from log_kalvora l join doc d on d.id_doc_kalvora = l.id_doc where coalesce(l.err_la_import, '') <> ''";
    QCOMPARE(erp->count(errorBesideDocument), 0);
    QCOMPARE(erp->count("select count(*) from view_log_kalvora where kyv_nr_doc is not null and err_la_import <> ''"), 0);
    if (shown.isEmpty()) {
        // The walk's session, and one new session after the restart: the rest of the walk ran on it at once.
        QCOMPARE(erp->count("select count(*) from doc"), orders);
        QCOMPARE(dmCon->conKyv.connectCount() - connectsBefore, 2);
    } else {
        QVERIFY(erp->count("select count(*) from doc") < orders);
        // The order the server went away under shows no text of the lost connection.
        QCOMPARE(erp->count("select count(*) from log_kalvora where err_la_import like 'Conexiunea%'"), 0);
    }

    // The operator presses again: the list refreshes (no stale edit is posted) and the walk finishes.
    rec->clear();
    searchOrders();
    screen->ButtonImportaToateCmd->click();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(erp->count("select count(*) from doc"), orders);
    QCOMPARE(erp->count("select count(*) from (select id_doc_kalvora from doc group by 1 having count(*) > 1) twice"), 0);
    QCOMPARE(erp->count("select count(*) from log_kalvora where coalesce(err_la_import, '') <> ''"), 0);
    QCOMPARE(erp->count(errorBesideDocument), 0);
    for (int r = 0; r < screen->dsLogKalvora.recordCount(); ++r) {
        screen->dsLogKalvora.moveTo(r);
        QVERIFY(!screen->dsLogKalvora.fieldIsNull("kyv_nr_doc"));
        QCOMPARE(screen->dsLogKalvora.fieldText("err_la_import"), QString());
    }
}

void TstRestart::workLockAcrossRestart_data()
{
    QTest::addColumn<bool>("otherStillWorking");   // when the first walk comes back
    QTest::newRow("the other worker has finished") << false;
    QTest::newRow("the other worker holds the lock") << true;
}

// The server restarts while a walk is between two orders, its session idle; a second worker
// takes the company's work lock after the restart. The first walk never works beside it: it takes
// the lock again once the other is done (counting only what it made), or stops with the reason.
void TstRestart::workLockAcrossRestart()
{
    QFETCH(bool, otherStillWorking);
    erp->exec(QStringLiteral("insert into emitent(emitent) values ('w1'), ('w2');"
                             "insert into articol(articol, um, cod_art) values ('Articol 1', 'buc', 'SKU-1');"));
    logOrders(6);
    PgConnection first(QStringLiteral("first"));
    PgConnection second(QStringLiteral("second"));
    erp->configure(first);
    erp->configure(second);
    OrderImport walk1(&first);
    OrderImport walk2(&second);
    QList<qint64> ids;
    for (int k = 1; k <= 6; ++k)
        ids << kBase + k;

    std::unique_ptr<CompanyWorkLock> othersLock;
    OrderImport::BulkResult result1;
    OrderImport::BulkResult result2;
    bool lost = false;
    try {
        result1 = walk1.importAll(ids, QStringLiteral("w1"), [&](int k, int, qint64) {
            if (k == 3) {
                TestCluster::restart();
                if (otherStillWorking)
                    othersLock = std::make_unique<CompanyWorkLock>(second);
                else
                    result2 = walk2.importAll(ids.mid(2, 2), QStringLiteral("w2"));
            }
            return true;
        });
    } catch (const CompanyWorkLock::Lost &) {
        lost = true;
    }
    othersLock.reset();
    QCOMPARE(lost, otherStillWorking);
    const int made1 = erp->count("select count(*) from log_kalvora_import where emitent = 'w1' and rezultat = 'importat'");
    const int made2 = erp->count("select count(*) from log_kalvora_import where emitent = 'w2' and rezultat = 'importat'");
    QCOMPARE(made1, otherStillWorking ? 2 : 4);
    QCOMPARE(made2, result2.imported);
    if (!otherStillWorking)
        QCOMPARE(result1.imported, made1);
    QCOMPARE(erp->count("select count(*) from doc"), made1 + made2);
    QCOMPARE(erp->count("select count(*) from log_kalvora_import where rezultat <> 'importat'"), 0);
}

void TstRestart::rowMovesWhileTheServerIsDown_data()
{
    QTest::addColumn<bool>("sessionHeld");   // the list's session was still open when the server stopped
    QTest::newRow("session released") << false;
    QTest::newRow("session held") << true;
}

// A move whose details cannot be read shows no details rather than the previous order's, the
// operator is told once however many moves fail, and the first move after the server is back
// shows the details at once.
void TstRestart::rowMovesWhileTheServerIsDown()
{
    QFETCH(bool, sessionHeld);
    logOrders(3);
    erp->exec(QStringLiteral("update log_kalvora set cmd_c_json = replace(replace(cmd_c_json, '\"Produs\"', '\"Produs ' || "
                             "(id_doc - %1) || '\"'), '\"delivery_price\": 0', '\"delivery_price\": ' || (id_doc - %1) || '.5')")
                  .arg(kBase));
    startProgram();
    erp->configure(dmCon->conKyv);
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    screen->show();
    searchOrders();
    QCOMPARE(screen->dsLogKalvora.recordCount(), 3);
    QTRY_COMPARE(screen->dsLogKalvoraPozitii.fieldText("name"), QStringLiteral("Produs 3"));
    QCOMPARE(screen->cxDBCalcEdit1->lineEdit()->text(), QStringLiteral("3.5"));
    if (!sessionHeld)
        dmCon->conKyv.releaseNow();
    QVERIFY(rec->errors.isEmpty());

    TestCluster::restart(TestCluster::Phase::Down);
    QWidget *view = screen->cxGrid1->tableView();
    view->setFocus();
    for (qint64 expected : {kBase + 2, kBase + 1}) {
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(screen->dsLogKalvora.fieldValue("id_doc").toLongLong(), expected);
        QCOMPARE(screen->dsLogKalvoraPozitii.recordCount(), 0);
        QCOMPARE(screen->dsLogKalvoraPozitii.fieldValue("name"), QVariant());
        QCOMPARE(screen->cxGrid2->tableView()->model()->rowCount(), 0);
        QCOMPARE(screen->cxDBCalcEdit1->lineEdit()->text(), QString());
        QCOMPARE(rec->errors.size(), 1);
    }
    QVERIFY2(rec->errors.first().startsWith(QStringLiteral("Conexiunea la baza de date s-a pierdut"))
                 || rec->errors.first().startsWith(QStringLiteral("Nu se poate face conexiunea la baza de date a companiei")),
             qPrintable(rec->errors.first()));

    TestCluster::restart(TestCluster::Phase::Up);
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(screen->dsLogKalvora.fieldValue("id_doc").toLongLong(), kBase + 2);
    QCOMPARE(screen->dsLogKalvoraPozitii.fieldText("name"), QStringLiteral("Produs 2"));
    QCOMPARE(screen->cxDBCalcEdit1->lineEdit()->text(), QStringLiteral("2.5"));
    QCOMPARE(screen->cxGrid2->tableView()->model()->rowCount(), 1);
    QCOMPARE(rec->errors.size(), 1);

    // A new outage is told again.
    TestCluster::restart(TestCluster::Phase::Down);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(screen->dsLogKalvoraPozitii.recordCount(), 0);
    QCOMPARE(rec->errors.size(), 2);
}

WK_TEST_MAIN(TstRestart)
#include "tst_restart.moc"
