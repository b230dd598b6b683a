// The operator's actions one after the other, as clicks: the login (through the login dialog's
// button, with a company directory and an ERP database), opening the import screen from the main
// menu, a 10-day search, the import of the current order and a fetch of 1,000 orders from our
// order service. The event loop turns between the actions as it does between clicks.
//
// Then, after the event loop has turned 10 s with nothing to do, as when the operator reads the
// screen, a move to the next order of the list (the details follow, as with the arrow key), and
// after another 10 s a search: what the first action after a short idle costs. At 20 and 50 ms
// in (a), last, the operator's return after an absence longer than the company connection's
// activity hold (PgConnection::activityHold, which lets the session go): the mouse moves over the
// list, and half a second later the arrow key moves to the next order; the move is what is measured.
//
// Every action is the operator's input, a mouse click on the button or a key in the list (QTest's
// events, through the application as the window system's would be): the program keeps the
// company session for the operator's input, not for its statements.
//
// Both database connections, the directory's and the company's, go through wk-latencyproxy, which
// counts the round trips of every action; the run is made at 0, 20 and 50 ms round trip (0, 10 and
// 25 ms each way), each twice: (a) with the actions a second apart, so the company session is kept
// from one to the next as disconnected mode keeps it for its release delay, and (b) with the event
// loop turning longer than that delay before every action. The delay is the company connection's
// own (PgConnection::releaseDelay), so the pause follows the program's policy: a second beyond it
// while it is a minute at most; past that, a pause that long would make the benchmark last hours,
// and (b) pauses 10 s, which is then what it reports. Each run has fresh databases and a fresh
// program; a first run at 0 ms, not reported, takes the process's one-time costs.
//
// Prints a table: per action, round trips (client bursts sent after an answer, each connect's
// handshakes included), sessions opened (connections the proxy saw) and time to the screen
// updated. Exits 1 only when an action's result is wrong (a login refused, a list that does not
// hold what it should, an import or a fetch that did not log what it should), never on a time.

#include "DialogRecorder.h"
#include "ImportableOrders.h"
#include "KalvoraTestMain.h"
#include "LatencyProxyProcess.h"
#include "OrderServiceProcess.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TfMenuKalvora.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "TfrmLogin.h"
#include "ApplicationTitle.h"
#include "DataGrid.h"
#include "DbDateEdit.h"
#include "GridTableView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QTest>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kLogged = 10000;         // orders in the log before the fetch, over 100 days
constexpr int kFetched = 1000;         // orders the service has, all newer than the log's
constexpr qint64 kBase = 9300000000;   // ids of the logged orders; the service's start lower
const QString kPassword = QStringLiteral("Parola-1");
const char *const kActions[] = {"login", "open the import screen", "search 10 days", "import one order",
                                "fetch 1,000 orders", "move after 10 s idle", "search after 10 s idle",
                                "move after the hold"};
constexpr int kActionCount = 8;
constexpr int kShortIdleMs = 10000;
constexpr int kLongestPauseMs = 60000;   // of a release delay still waited out in (b)

// The event loop runs for this long, as it does between two clicks.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The company directory names one company, whose database is reached through the proxy.
void prepareDirectory(const TestDb &dir, const TestDb &erp, int proxyPort)
{
    dir.exec(QStringLiteral("insert into m_firma(nume_firma, ip, port, db_name, activ, m_site, pw_hash_type) values"
                            " ('ACME', '%1', %2, '%3', true, false, 'HashSHA2')")
                 .arg(TestCluster::instance().host()).arg(proxyPort).arg(erp.name()));
}

// The operator's account and the application's rights, the articles the orders name, and the
// order log: kLogged orders confirmed from 2 to 102 days ago, none imported yet.
void prepareErp(const TestDb &erp, const OrderServiceProcess &service)
{
    erp.exec(QStringLiteral(
                 "insert into emitent(emitent, operator_parola, eu_punct_lucru) values"
                 " ('ion', encode(sha256(convert_to('%1', 'UTF8')), 'hex'), 'PL-Centru');"
                 "insert into aplicatie_mob(aplicatie_mob, activ) values (upper('%2'), true);"
                 "insert into aplicatie_mob_emitent(aplicatie_mob, emitent, rol) values (upper('%2'), 'ion', 'operator');"
                 "insert into eu(denumire, jas_ip) values ('Firma Demo SRL', '10.1.2.3:8080');")
                 .arg(kPassword, ApplicationTitle::current())
             + ImportableOrders::articlesSql());
    erp.setServiceConfig(service.url(), service.token());
    const qint64 newest = QDateTime::currentSecsSinceEpoch() - 2 * 86400;
    const qint64 step = 100LL * 86400 / kLogged;
    ImportableOrders::log(erp, kBase, kLogged, [&](int n) { return newest - n * step; });
    erp.exec(QStringLiteral("vacuum analyze"));
}

struct Measured
{
    qint64 trips = 0;
    qint64 sessions = 0;
    double ms = 0;
};

struct Run
{
    Measured actions[kActionCount];
    QStringList wrong;
};

class ActionRun
{
public:
    ActionRun(LatencyProxyProcess &proxy, bool pauseBeyondRelease)
        : m_proxy(proxy), m_paused(pauseBeyondRelease),
          m_service({QStringLiteral("--generate"), QString::number(kFetched), QStringLiteral("--days-back"),
                     QStringLiteral("1"), QStringLiteral("--seed"), QStringLiteral("7")})
    {
        prepareDirectory(m_dir, m_erp, proxy.port());
        prepareErp(m_erp, m_service);
        m_program.createAll();
        // Where the directory lives is the workstation's configuration: here, behind the proxy.
        dmCon->conKyvMob.setServer(TestCluster::instance().host());
        dmCon->conKyvMob.setPort(proxy.port());
        dmCon->conKyvMob.setDatabase(m_dir.name());
        const int release = dmCon->conKyv.releaseDelay();
        m_pauseMs = release <= kLongestPauseMs ? release + 1000 : kShortIdleMs;
    }

    // How long the event loop turns before each action in (b).
    int pauseMs() const { return m_pauseMs; }

    Run run()
    {
        Run r;
        fMenuKalvora->show();
        idle(200);

        // The login dialog shows modally from the menu; the operator types and clicks "Login".
        m_rec.onModal = [&](QDialog &dialog) {
            dialog.show();
            QCoreApplication::processEvents();
            type(frmLogin->Edit1, QStringLiteral("ACME"));
            type(frmLogin->Edit2, QStringLiteral("ion"));
            type(frmLogin->Edit3, kPassword);
            r.actions[0] = measure([] { press(frmLogin->Button1); });
            return dialog.result();
        };
        fMenuKalvora->ButtonLogin->click();
        m_rec.onModal = nullptr;
        check(r, "login", m_rec.errors.isEmpty() && frmLogin->result() == QDialog::Accepted
                              && dmCon->glDataBase == m_erp.name() && dmCon->conKyv.port() == m_proxy.port());
        between();

        TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
        r.actions[1] = measure([] { press(fMenuKalvora->ButtonPreluareCmd); });
        check(r, "open the import screen",
              screen->isVisible() && screen->cxDateEditDataIncep->date() == QDate::currentDate().addDays(-10));
        between();

        const QString tenDays = QStringLiteral(
            "select count(*) from view_log_kalvora where cast(data_confirmare_cmd_c as date) between current_date - 10 and current_date");
        r.actions[2] = measure([&] { press(screen->ButtonCauta); });
        const int listed = screen->dsLogKalvora.recordCount();
        check(r, "search 10 days", m_rec.errors.isEmpty() && listed > 0 && listed == m_erp.count(tenDays));
        between();

        const qint64 order = screen->dsLogKalvora.fieldValue(QStringLiteral("id_doc")).toLongLong();
        const int docsBefore = m_erp.count(QStringLiteral("select count(*) from doc"));
        r.actions[3] = measure([&] { press(screen->ButtonImportaCmd); });
        const QString importedRow = QStringLiteral("select count(*) from view_log_kalvora where id_doc = %1 and kyv_nr_doc is not null"
                                                   " and coalesce(err_la_import, '') = ''").arg(order);
        check(r, "import one order",
              m_rec.errors.isEmpty() && m_erp.count(QStringLiteral("select count(*) from doc")) == docsBefore + 1
                  && m_erp.count(importedRow) == 1 && !screen->dsLogKalvora.fieldIsNull(QStringLiteral("kyv_nr_doc")),
              QStringLiteral("order %1: %2 documents made, error stored: %3")
                  .arg(order)
                  .arg(m_erp.count(QStringLiteral("select count(*) from doc")) - docsBefore)
                  .arg(m_erp.scalar(QStringLiteral("select err_la_import from view_log_kalvora where id_doc = %1").arg(order))));
        between();

        const int loggedBefore = m_erp.count(QStringLiteral("select count(*) from log_kalvora"));
        m_rec.clear();
        r.actions[4] = measure([&] { press(screen->ButtonPreluareCmdKalvora); });
        check(r, "fetch 1,000 orders",
              m_rec.errors.isEmpty() && m_rec.messages.size() == 1
                  && m_rec.messages.first().contains(QStringLiteral("Comenzi noi: %1.").arg(kFetched))
                  && m_erp.count(QStringLiteral("select count(*) from log_kalvora")) == loggedBefore + kFetched
                  && screen->dsLogKalvora.recordCount() == m_erp.count(tenDays),
              QStringLiteral("%1 logged, %2 listed of %3; message: %4")
                  .arg(m_erp.count(QStringLiteral("select count(*) from log_kalvora")) - loggedBefore)
                  .arg(screen->dsLogKalvora.recordCount())
                  .arg(m_erp.count(tenDays))
                  .arg(m_rec.messages.join(QStringLiteral(" | "))));

        // The operator reads the screen, then moves to the next order: the details follow.
        idle(kShortIdleMs);
        const qint64 from = screen->dsLogKalvora.fieldValue(QStringLiteral("id_doc")).toLongLong();
        r.actions[5] = measure([&] { QTest::keyClick(screen->cxGrid1->tableView(), Qt::Key_Down); });
        const qint64 to = screen->dsLogKalvora.fieldValue(QStringLiteral("id_doc")).toLongLong();
        const PgQuery &items = screen->dsLogKalvoraPozitii;
        const int products = m_erp.count(
            QStringLiteral("select json_array_length(cmd_c_json::json->'products') from log_kalvora where id_doc = %1").arg(to));
        bool itemsRight = to != from && products > 0 && items.recordCount() == products;
        for (int i = 0; itemsRight && i < items.recordCount(); ++i)
            itemsRight = items.value(i, items.fieldIndex(QStringLiteral("order_id"))).toLongLong() == to;
        check(r, "move after 10 s idle", itemsRight,
              QStringLiteral("from order %1 to %2: %3 items shown of %4").arg(from).arg(to).arg(items.recordCount()).arg(products));

        idle(kShortIdleMs);
        r.actions[6] = measure([&] { press(screen->ButtonCauta); });
        check(r, "search after 10 s idle", screen->dsLogKalvora.recordCount() == m_erp.count(tenDays),
              QStringLiteral("%1 listed of %2").arg(screen->dsLogKalvora.recordCount()).arg(m_erp.count(tenDays)));
        if (m_awayBeyondHold) {
            // Away longer than the hold: the session is let go. Back, the mouse over the list
            // opens it ahead of the key.
            idle(dmCon->conKyv.activityHold() + 1000);
            const bool released = !dmCon->conKyv.isConnected();
            QWidget *list = screen->cxGrid1->tableView();
            QTest::mouseMove(list, list->rect().center());
            idle(500);
            const qint64 before = screen->dsLogKalvora.fieldValue(QStringLiteral("id_doc")).toLongLong();
            r.actions[7] = measure([&] { QTest::keyClick(list, Qt::Key_Down); });
            check(r, "move after the hold",
                  released && screen->dsLogKalvora.fieldValue(QStringLiteral("id_doc")).toLongLong() != before,
                  QStringLiteral("session released while away: %1").arg(released));
        }
        if (!m_rec.errors.isEmpty())
            r.wrong << QStringLiteral("errors shown: ") + m_rec.errors.join(QStringLiteral(" | "));

        screen->close();
        dmCon->conKyv.releaseNow();
        return r;
    }

    void setAwayBeyondHold(bool on) { m_awayBeyondHold = on; }

private:
    // The operator's click: a mouse press and release on the button, through the application.
    static void press(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    static void type(QLineEdit *edit, const QString &text)
    {
        edit->selectAll();
        edit->insert(text);   // as typed: the bound table follows
    }

    // One click, to the screen updated; the round trips and sessions the proxy saw meanwhile.
    Measured measure(const std::function<void()> &click)
    {
        const LatencyProxyProcess::Stats before = m_proxy.stats();
        QElapsedTimer t;
        t.start();
        click();
        QCoreApplication::processEvents();
        Measured m;
        m.ms = t.nsecsElapsed() / 1e6;
        const LatencyProxyProcess::Stats after = m_proxy.stats();
        m.trips = after.roundTrips - before.roundTrips;
        m.sessions = after.connections - before.connections;
        return m;
    }

    // What happens between two clicks: the event loop turns a second, or, in the paused run,
    // longer than the release delay, so the connection lets its session go before the next action.
    void between() { idle(m_paused ? m_pauseMs : 1000); }

    static void check(Run &r, const char *action, bool right, const QString &seen = {})
    {
        if (!right)
            r.wrong << QString::fromLatin1(action) + (seen.isEmpty() ? QString() : QStringLiteral(" (") + seen + u')');
    }

    LatencyProxyProcess &m_proxy;
    bool m_paused;
    bool m_awayBeyondHold = false;
    int m_pauseMs = 0;
    OrderServiceProcess m_service;
    TestDb m_dir{QStringLiteral("tpl_dir")};
    TestDb m_erp{QStringLiteral("tpl_erp")};
    DialogRecorder m_rec;
    KalvoraProgram m_program;
};

// libpq finds the password of a session through the proxy under the proxy's port: a copy of the
// cluster's password file with the same lines for that port.
void writePassFile(const QString &path, int proxyPort)
{
    const TestCluster &c = TestCluster::instance();
    const QString password = LatencyProxyProcess::passwordFromPassFile(c.value(QStringLiteral("WK_PG_PASSFILE")), c.port(), c.user());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        throw std::runtime_error("cannot write " + path.toStdString());
    QString escaped = password;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char(':'), QStringLiteral("\\:"));
    f.write(QStringLiteral("%1:%2:*:%3:%4\n").arg(c.host()).arg(proxyPort).arg(c.user(), escaped).toUtf8());
}

int run()
{
    QTemporaryDir config;   // the saved-login file goes here, not into the user's folder
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const TestCluster &cluster = TestCluster::instance();
    LatencyProxyProcess proxy(qEnvironmentVariable("WK_BIN_DIR") + "/tools/latencyproxy/wk-latencyproxy",
                              cluster.host(), cluster.port(), 0);
    writePassFile(config.filePath(QStringLiteral("pgpass")), proxy.port());
    qputenv("PGPASSFILE", config.filePath(QStringLiteral("pgpass")).toUtf8());

    struct Column
    {
        int delayMs;   // one way
        bool paused;
        Run result;
    };
    std::vector<Column> columns{{0, false, {}}, {0, true, {}}, {10, false, {}}, {10, true, {}}, {25, false, {}}, {25, true, {}}};
    bool right = true;
    int pauseMs = 0;
    int releaseMs = 0;
    {
        // A first run, not reported, pays what a process pays once (TLS set-up, fonts, the
        // server's caches of a fresh cluster); its results are checked all the same.
        proxy.setDelay(0);
        ActionRun warmUp(proxy, false);
        pauseMs = warmUp.pauseMs();
        releaseMs = dmCon->conKyv.releaseDelay();
        const Run r = warmUp.run();
        if (!r.wrong.isEmpty()) {
            right = false;
            std::printf("WRONG in the first run: %s\n", qPrintable(r.wrong.join(QStringLiteral("; "))));
        }
    }
    for (Column &c : columns) {
        proxy.setDelay(c.delayMs);
        ActionRun actions(proxy, c.paused);
        actions.setAwayBeyondHold(c.delayMs > 0 && !c.paused);
        c.result = actions.run();
        if (!c.result.wrong.isEmpty()) {
            right = false;
            std::printf("WRONG at %d ms round trip%s: %s\n", 2 * c.delayMs, c.paused ? ", paused" : "",
                        qPrintable(c.result.wrong.join(QStringLiteral("; "))));
        }
    }

    std::printf("the operator's actions through wk-latencyproxy (both connections): round trips / sessions opened / time\n");
    if (pauseMs > releaseMs)
        std::printf("  a: actions 1 s apart (the company session kept);  b: each after %.1f s idle, beyond the release delay"
                    " of %.1f s\n", pauseMs / 1000.0, releaseMs / 1000.0);
    else
        std::printf("  a: actions 1 s apart (the company session kept);  b: each after %.1f s idle (the release delay,"
                    " %.1f s, is longer)\n", pauseMs / 1000.0, releaseMs / 1000.0);
    std::printf("  the two actions after them come after %d s idle in every column; the move after the hold"
                " (%d s away, the mouse back half a second before the key) only in 20 and 50 ms (a)\n",
                kShortIdleMs / 1000, PgConnection::kDefaultActivityHoldMs / 1000 + 1);
    std::printf("  %-24s", "action");
    for (const Column &c : columns)
        std::printf(" | %-20s", qPrintable(QStringLiteral("%1 ms (%2)").arg(2 * c.delayMs).arg(c.paused ? 'b' : 'a')));
    std::printf("\n");
    for (int a = 0; a < kActionCount; ++a) {
        std::printf("  %-24s", kActions[a]);
        for (const Column &c : columns) {
            const Measured &m = c.result.actions[a];
            std::printf(" | %3lld / %lld / %7.1f ms", qlonglong(m.trips), qlonglong(m.sessions), m.ms);
        }
        std::printf("\n");
    }
    std::printf("  (round trips / sessions opened / time to the screen updated)\n");
    std::fflush(stdout);
    return right ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    KalvoraApplication app(argc, argv);
    try {
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_actions: %s\n", e.what());
    }
    return 1;
}
