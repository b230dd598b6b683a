#pragma once

#include <QHash>
#include <QString>

class PgConnection;

// The PostgreSQL cluster that the test run's fixture started; its details come from the file
// "env" in the folder named by WK_PGTEST_STATE.
class TestCluster
{
public:
    static const TestCluster &instance();

    QString host() const { return m_values.value("WK_PG_HOST"); }
    int port() const { return m_values.value("WK_PG_PORT").toInt(); }
    int plainPort() const { return m_values.value("WK_PG_PLAIN_PORT").toInt(); }
    QString user() const { return m_values.value("WK_PG_USER"); }
    QString admin() const { return m_values.value("WK_PG_ADMIN"); }
    QString value(const QString &key) const { return m_values.value(key); }

    // Restarts the cluster's server in place, as an administrator would (tests/pg/cluster.sh
    // restart): same port, same databases. Down leaves it stopped until a later Up; Fast ends every
    // session with FATAL 57P01, Immediate drops them with only a warning. Only for a cluster that
    // no other test uses at the same time. Any thread may call it. Smart, with Down only, returns at
    // once and leaves the server shutting down until its last session ends, refusing new connections
    // meanwhile (57P03); a later Down with Fast waits for the stop.
    enum class Phase { Both, Down, Up };
    enum class Shutdown { Fast, Immediate, Smart };
    static void restart(Phase phase = Phase::Both, Shutdown mode = Shutdown::Fast);

    // Points this process's libpq at another password file; an empty path goes back to the
    // cluster's own. For the connections made after it.
    static void usePassFile(const QString &path = QString());

private:
    TestCluster();
    static void setPassFile(const QString &path);
    QHash<QString, QString> m_values;
};

// A fresh database made from a template for one test; dropped when it goes out of scope.
class TestDb
{
public:
    explicit TestDb(const QString &templateName = QStringLiteral("tpl_erp"));
    ~TestDb();
    TestDb(const TestDb &) = delete;
    TestDb &operator=(const TestDb &) = delete;

    const QString &name() const { return m_name; }
    // Points a connection at this database as the application's database user.
    void configure(PgConnection &connection) const;
    // Runs SQL as the cluster's superuser in this database (test set-up and checks).
    void exec(const QString &sql) const;
    QString scalar(const QString &sql) const;   // first column of the first row; "<null>" for null
    int count(const QString &sql) const { return scalar(sql).toInt(); }
    // The one row of config_kalvora: where the fetch posts and the token it sends.
    void setServiceConfig(const QString &baseUrl, const QString &token) const;

    static void adminExec(const QString &database, const QString &sql);
    static QString adminScalar(const QString &database, const QString &sql);

private:
    QString m_name;
};
