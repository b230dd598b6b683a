#include "platform/db/PgConnection.h"

#include "platform/db/DbError.h"

#include <QTimeZone>
#include <QTimer>

namespace {

QString trimmedLibpqMessage(const char *text)
{
    return QString::fromUtf8(text).trimmed();
}

} // namespace

PgConnection::PgConnection(const QString &name, QObject *parent) : QObject(parent)
{
    setObjectName(name);
}

PgConnection::~PgConnection()
{
    disconnectNow();
}

void PgConnection::setServer(const QString &server)
{
    if (server == m_server)
        return;
    disconnectNow();
    m_server = server;
}

void PgConnection::setPort(int port)
{
    if (port == m_port)
        return;
    disconnectNow();
    m_port = port;
}

void PgConnection::setDatabase(const QString &database)
{
    if (database == m_database)
        return;
    disconnectNow();
    m_database = database;
}

void PgConnection::setSslMode(SslMode mode)
{
    if (mode == m_sslMode)
        return;
    disconnectNow();
    m_sslMode = mode;
}

void PgConnection::setUser(const QString &user)
{
    if (user == m_user)
        return;
    disconnectNow();
    m_user = user;
}

void PgConnection::setPassword(const QString &password)
{
    if (password == m_password)
        return;
    disconnectNow();
    m_password = password;
}

void PgConnection::disconnectNow()
{
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    m_prepared.clear();
}

QByteArray PgConnection::sslModeName(SslMode mode)
{
    switch (mode) {
    case SslMode::Disable: return "disable";
    case SslMode::Allow: return "allow";
    case SslMode::Prefer: return "prefer";
    case SslMode::Require: return "require";
    }
    return "require";
}

PGconn *PgConnection::ensureConnected()
{
    if (m_conn)
        return m_conn;

    // Dates and times travel in ISO form, and the session's clock is the workstation's zone,
    // so current_date and the local times stored in the order log agree with the workstation.
    QByteArray options = "-c DateStyle=ISO,YMD";
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (!zone.isEmpty() && !zone.contains(' '))
        options += " -c TimeZone=" + zone;

    const QByteArray host = m_server.toUtf8();
    const QByteArray port = m_port > 0 ? QByteArray::number(m_port) : QByteArray();
    const QByteArray db = m_database.toUtf8();
    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    const QByteArray ssl = sslModeName(m_sslMode);

    std::vector<const char *> keys;
    std::vector<const char *> values;
    auto add = [&](const char *key, const QByteArray &value) {
        if (!value.isEmpty()) {
            keys.push_back(key);
            values.push_back(value.constData());
        }
    };
    add("host", host);
    add("port", port);
    add("dbname", db);
    add("user", user);
    add("password", password);
    add("sslmode", ssl);
    add("client_encoding", QByteArrayLiteral("UTF8"));
    add("application_name", QByteArrayLiteral("wkalvora"));
    add("connect_timeout", QByteArrayLiteral("30"));
    add("options", options);
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn *conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn)
        throw DbError(QStringLiteral("Nu se poate aloca o conexiune la baza de date."));
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString message = trimmedLibpqMessage(PQerrorMessage(conn));
        PQfinish(conn);
        throw DbError(message);
    }
    m_conn = conn;
    ++m_connectCount;
    return m_conn;
}

PgResult PgConnection::exec(const QByteArray &sql, const std::vector<PgParam> &params)
{
    PGconn *conn = ensureConnected();
    scheduleRelease();

    PgResult result(run(conn, sql, params));
    if (result.get() && PQstatus(conn) == CONNECTION_OK
        && QByteArray(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)) == "0A000" && !m_prepared.isEmpty()) {
        // The tables under a prepared statement changed shape: prepare it afresh, once.
        m_prepared.clear();
        PQclear(PQexec(conn, "DEALLOCATE ALL"));
        result = PgResult(run(conn, sql, params));
    }
    const ExecStatusType status = result.get() ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;

    QString message;
    QString sqlState;
    if (result.get()) {
        message = QString::fromUtf8(PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY));
        sqlState = QString::fromUtf8(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE));
    }
    if (message.isEmpty())
        message = trimmedLibpqMessage(PQerrorMessage(conn));
    // A broken session is dropped, so that the next statement connects afresh.
    if (PQstatus(conn) != CONNECTION_OK)
        disconnectNow();
    throw DbError(message, sqlState);
}

PGresult *PgConnection::run(PGconn *conn, const QByteArray &sql, const std::vector<PgParam> &params)
{
    std::vector<Oid> types;
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    types.reserve(params.size());
    values.reserve(params.size());
    QByteArray key = sql;
    for (const PgParam &p : params) {
        types.push_back(p.type);
        values.push_back(p.isNull ? nullptr : p.text.constData());
        lengths.push_back(p.isNull ? 0 : int(p.text.size()));
        formats.push_back(0);
        key += '\0' + QByteArray::number(p.type);
    }
    auto found = m_prepared.constFind(key);
    if (found == m_prepared.cend()) {
        const QByteArray name = "wk" + QByteArray::number(m_prepared.size() + 1);
        PGresult *prepared = PQprepare(conn, name.constData(), sql.constData(), int(params.size()), types.data());
        if (!prepared || PQresultStatus(prepared) != PGRES_COMMAND_OK)
            return prepared;   // the caller reports the server's message
        PQclear(prepared);
        found = m_prepared.insert(key, name);
    }
    return PQexecPrepared(conn, found->constData(), int(params.size()), values.data(), lengths.data(),
                          formats.data(), 0);
}

void PgConnection::scheduleRelease()
{
    if (!m_disconnectedMode || m_releaseScheduled || !m_conn)
        return;
    m_releaseScheduled = true;
    QTimer::singleShot(0, this, &PgConnection::releaseIfIdle);
}

void PgConnection::releaseIfIdle()
{
    m_releaseScheduled = false;
    if (m_disconnectedMode && m_conn && m_holds == 0 && PQtransactionStatus(m_conn) == PQTRANS_IDLE)
        disconnectNow();
}
