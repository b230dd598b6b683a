#pragma once

#include "platform/db/PgParam.h"
#include "platform/db/PgResult.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <vector>

// A PostgreSQL connection that connects itself on first use, with no prompt.
// Changing where it points (server, port, database, SSL mode) to another value drops the session;
// the next statement connects with the new settings. Settings left empty fall back to libpq's own
// configuration (PGHOST, PGPORT, PGSERVICE / pg_service.conf, PGPASSFILE / .pgpass, …).
//
// In disconnected mode no session is held while the operator is idle: a session opened for a
// statement is released once control returns to the event loop, so the statements of one operator
// action share one connect (each connect costs a TLS handshake).
class PgConnection : public QObject
{
    Q_OBJECT
public:
    enum class SslMode { Disable, Allow, Prefer, Require };

    explicit PgConnection(const QString &name, QObject *parent = nullptr);
    ~PgConnection() override;

    QString server() const { return m_server; }
    int port() const { return m_port; }
    QString database() const { return m_database; }
    SslMode sslMode() const { return m_sslMode; }
    QString user() const { return m_user; }

    void setServer(const QString &server);
    void setPort(int port);
    void setDatabase(const QString &database);
    void setSslMode(SslMode mode);
    void setUser(const QString &user);
    // Only for callers that must not rely on libpq's password file; never logged or shown.
    void setPassword(const QString &password);
    void setDisconnectedMode(bool on) { m_disconnectedMode = on; }
    bool disconnectedMode() const { return m_disconnectedMode; }

    // Keeps the session through returns to the event loop while it lives: one long operator
    // action (a bulk import that repaints between orders) then connects once, not once per step.
    class Hold
    {
    public:
        explicit Hold(PgConnection &connection) : m_connection(connection) { ++m_connection.m_holds; }
        ~Hold()
        {
            if (--m_connection.m_holds == 0)
                m_connection.scheduleRelease();
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        PgConnection &m_connection;
    };

    bool isConnected() const { return m_conn != nullptr; }
    void disconnectNow();
    // How many sessions this connection has opened so far: lets callers see reconnects.
    int connectCount() const { return m_connectCount; }

    // Runs one statement with bound parameters; throws DbError with the server's message.
    PgResult exec(const QByteArray &sql, const std::vector<PgParam> &params = {});

    static QByteArray sslModeName(SslMode mode);

private:
    PGresult *run(PGconn *conn, const QByteArray &sql, const std::vector<PgParam> &params);
    PGconn *ensureConnected();
    void scheduleRelease();
    void releaseIfIdle();

    QString m_server;
    int m_port = 0;
    QString m_database;
    QString m_user;
    QString m_password;
    SslMode m_sslMode = SslMode::Require;
    bool m_disconnectedMode = false;
    bool m_releaseScheduled = false;
    int m_holds = 0;
    PGconn *m_conn = nullptr;
    int m_connectCount = 0;
    // Statements this session has prepared, by text and parameter types: a statement that runs
    // again (a detail following its master, the rows of a bulk import) is parsed and planned once.
    QHash<QByteArray, QByteArray> m_prepared;
};
