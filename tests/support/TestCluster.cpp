/*
 * Reads the test cluster's details once from WK_PGTEST_STATE/env into a key-value map that
 * instance() keeps for the life of the process, and points libpq's PGPASSFILE at the cluster's
 * password file, on Windows also through the Universal CRT. restart runs the cluster script
 * through bash, or through WineLinuxCommand under Wine. TestDb makes a uniquely named database
 * from a template and runs superuser SQL in it. Each such call opens a fresh AdminConn that is
 * closed when the call ends.
 */
#include "TestCluster.h"

#include "WineLinuxCommand.h"
#include "AppError.h"
#include "PgConnection.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <libpq-fe.h>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <string>
#include <windows.h>
#endif

TestCluster::TestCluster()
{
    const QString dir = qEnvironmentVariable("WK_PGTEST_STATE");
    QFile f(dir + "/env");
    if (dir.isEmpty() || !f.open(QIODevice::ReadOnly))
        throw std::runtime_error("no test cluster: WK_PGTEST_STATE/env is missing (run through ctest)");
    // Each line is split at its first '='; a line with no '=' or starting with one is skipped, and
    // the value is trimmed, so "WK_PG_PORT=5433\r" gives "5433".
    for (const QByteArray &line : f.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            m_values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    // The application's user finds its password the way libpq always does: in the password file.
    setPassFile(m_values.value("WK_PG_PASSFILE"));
}

void TestCluster::setPassFile(const QString &path)
{
    qputenv("PGPASSFILE", path.toUtf8());
#ifdef Q_OS_WIN
    // libpq.dll (built with Microsoft's compiler) reads the environment of the Universal CRT, a copy
    // made when the process started that changes made through MinGW's C runtime do not reach.
    using PutEnv = int(__cdecl *)(const wchar_t *, const wchar_t *);
    const HMODULE ucrt = GetModuleHandleW(L"ucrtbase.dll");
    // A missing module or export, or a nonzero return, throws, so a test never goes on with libpq
    // reading a different password file than the one asked for.
    const auto putEnv = ucrt ? reinterpret_cast<PutEnv>(reinterpret_cast<void *>(GetProcAddress(ucrt, "_wputenv_s"))) : nullptr;
    const std::wstring passFile = path.toStdWString();
    if (!putEnv || putEnv(L"PGPASSFILE", passFile.c_str()) != 0)
        throw std::runtime_error("cannot hand PGPASSFILE to libpq through the Universal CRT");
#endif
}

void TestCluster::usePassFile(const QString &path)
{
    // An empty path resolves through instance(), which reads the env file first if nothing has
    // done so yet.
    setPassFile(path.isEmpty() ? instance().value(QStringLiteral("WK_PG_PASSFILE")) : path);
}

const TestCluster &TestCluster::instance()
{
    // A function-local static: it is built on first use and its initialisation is thread-safe; if
    // the constructor throws, it stays unbuilt and the next call tries again.
    static TestCluster cluster;
    return cluster;
}

void TestCluster::restart(Phase phase, Shutdown mode)
{
    const TestCluster &c = instance();
    const QString script = c.value(QStringLiteral("WK_PG_CLUSTER_SCRIPT"));
    if (script.isEmpty())
        throw std::runtime_error("the test cluster's env names no cluster script to restart it with");
    // Phase::Down with Shutdown::Smart gives the arguments script, restart, the state folder, down
    // and smart.
    const QString phaseName = phase == Phase::Down ? QStringLiteral("down")
                              : phase == Phase::Up ? QStringLiteral("up")
                                                   : QStringLiteral("both");
    const QStringList arguments{script, QStringLiteral("restart"), qEnvironmentVariable("WK_PGTEST_STATE"), phaseName,
                                mode == Shutdown::Immediate ? QStringLiteral("immediate")
                                : mode == Shutdown::Smart   ? QStringLiteral("smart")
                                                            : QStringLiteral("fast")};
    // One bound serves both ways of running the script.
    constexpr int timeoutMs = 120000;
    // A Windows test under Wine runs the Linux script through Wine, which gives it nothing to
    // wait on: the script's own end is waited for through the files it leaves.
    if (WineLinuxCommand::available()) {
        try {
            // run turns Windows paths among the arguments, such as the script's own path, into
            // Linux paths.
            const WineLinuxCommand::Result result = WineLinuxCommand::run(QStringLiteral("bash"), arguments, timeoutMs);
            // A nonzero exit reports the script's combined output; an AppError from the wait, such
            // as a failed start or a time-out, becomes a std::runtime_error like the other
            // failures.
            if (result.exitCode != 0)
                throw std::runtime_error("restarting the test cluster failed: " + result.output.toStdString());
        } catch (const AppError &e) {
            throw std::runtime_error("restarting the test cluster failed: " + e.message().toStdString());
        }
        return;
    }
    QProcess process;
    // Merged channels make the error message hold stdout and stderr together, in order.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"), arguments);
    // A time-out, a crash or a nonzero exit all throw; on a time-out the QProcess destructor then
    // kills bash.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("restarting the test cluster failed: " + process.readAll().toStdString());
}

namespace {

// Holds one libpq connection, as the cluster's admin user, to a named database for the run of a
// single statement; the destructor finishes it.
struct AdminConn
{
    PGconn *conn = nullptr;
    explicit AdminConn(const QString &database)
    {
        const TestCluster &c = TestCluster::instance();
        // Host, port and user come from the cluster's env file; only the database name varies from
        // call to call.
        const QByteArray info = QStringLiteral("host=%1 port=%2 user=%3 dbname=%4 sslmode=disable")
                                    .arg(c.host()).arg(c.port()).arg(c.admin(), database).toUtf8();
        conn = PQconnectdb(info.constData());
        // PQconnectdb returns an object even when the connection fails, so only the status tells
        // whether it succeeded.
        if (PQstatus(conn) != CONNECTION_OK)
            throw std::runtime_error(std::string("admin connect: ") + PQerrorMessage(conn));
    }
    ~AdminConn() { PQfinish(conn); }
    QString run(const QString &sql, bool wantValue)
    {
        // PQexec runs every statement of a multi-statement string and returns the last result, so
        // one call can carry the several inserts that addCompany sends.
        PGresult *r = PQexec(conn, sql.toUtf8().constData());
        const ExecStatusType st = PQresultStatus(r);
        // Both a command result and a query result count as success; anything else throws with the
        // server's message and the SQL text.
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            const std::string msg = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error("admin SQL failed: " + msg + " in: " + sql.toStdString());
        }
        QString value;
        // Only the first column of the first row is read: no rows give an empty string, and SQL
        // NULL gives "<null>", so the two cases stay apart.
        if (wantValue && PQntuples(r) > 0 && PQnfields(r) > 0)
            value = PQgetisnull(r, 0, 0) ? QStringLiteral("<null>") : QString::fromUtf8(PQgetvalue(r, 0, 0));
        PQclear(r);
        return value;
    }
};

// Shared by every TestDb in the process, so names stay unique across threads.
QAtomicInt counter;

} // namespace

void TestDb::adminExec(const QString &database, const QString &sql)
{
    AdminConn(database).run(sql, false);
}

QString TestDb::adminScalar(const QString &database, const QString &sql)
{
    return AdminConn(database).run(sql, true);
}

TestDb::TestDb(const QString &templateName)
{
    // An application named "tst_sync" with pid 4242 and counter 0 gives t_tst_sync_4242_0; after
    // lowercasing, characters outside a-z, 0-9 and _ are removed, so the name needs no quoting.
    m_name = QStringLiteral("t_%1_%2_%3")
                 .arg(QCoreApplication::applicationName().toLower().remove(QRegularExpression("[^a-z0-9_]")))
                 .arg(QCoreApplication::applicationPid())
                 .arg(counter.fetchAndAddRelaxed(1));
    // Two tests copying one template at the same moment may collide briefly; try again.
    for (int attempt = 0;; ++attempt) {
        try {
            adminExec("postgres", QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(m_name, templateName));
            return;
        } catch (const std::exception &) {
            // Up to 21 tries, 100 ms apart (about two seconds in all), after which the last error
            // is rethrown unchanged.
            if (attempt >= 20)
                throw;
            QThread::msleep(100);
        }
    }
}

TestDb::~TestDb()
{
    // IF EXISTS and the empty catch keep the destructor from throwing, for instance when the
    // cluster is already down.
    try {
        adminExec("postgres", QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
    } catch (...) {
    }
}

void TestDb::configure(PgConnection &connection) const
{
    const TestCluster &c = TestCluster::instance();
    // Connects as the application user, not the admin, so the code under test runs with its own
    // rights; no password is set here, which leaves it to PGPASSFILE.
    connection.setServer(c.host());
    connection.setPort(c.port());
    connection.setDatabase(m_name);
    connection.setUser(c.user());
}

void TestDb::exec(const QString &sql) const
{
    // Runs as the admin user inside this test's database.
    adminExec(m_name, sql);
}

QString TestDb::scalar(const QString &sql) const
{
    return adminScalar(m_name, sql);
}

void TestDb::setServiceConfig(const QString &baseUrl, const QString &token) const
{
    // Dollar quoting with the tag $wk$ lets URLs and tokens hold single quotes, and the delete
    // first leaves exactly one row.
    exec(QStringLiteral("delete from config_kalvora; insert into config_kalvora(base_url, token) values ($wk$%1$wk$, $wk$%2$wk$)")
             .arg(baseUrl, token));
}
