#include "platform/db/PgConnection.h"

#include "platform/db/DbError.h"
#include "platform/db/DbLog.h"

#include <QTimeZone>
#include <QTimer>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace {

// What the operator reads when the server ended the session; what the server and libpq said
// goes to the log.
const char kLost[] = "Conexiunea la baza de date s-a pierdut: serverul a inchis-o. Actiunea poate fi repetata.";
const char kLostNoAnswer[] = "Conexiunea la baza de date s-a pierdut: serverul a inchis-o si nu raspunde inca. "
                             "Actiunea poate fi repetata cand serverul raspunde din nou.";

// libpq's text without the tab-indented hints and the lines of earlier attempts that follow it.
QString firstLine(const char *text)
{
    const QString all = QString::fromUtf8(text).trimmed();
    return all.left(all.indexOf(QLatin1Char('\n'))).trimmed();
}

QString field(const PGresult *result, int code)
{
    return result ? QString::fromUtf8(PQresultErrorField(result, code)) : QString();
}

// The server's whole report: severity, SQLSTATE, message, detail, hint, query, context.
QString verboseText(const PGresult *result)
{
    if (!result)
        return QString();
    char *text = PQresultVerboseErrorMessage(result, PQERRORS_VERBOSE, PQSHOW_CONTEXT_ALWAYS);
    const QString verbose = QString::fromUtf8(text).trimmed();
    PQfreemem(text);
    return verbose;
}

// Waits for the statement's outcome. The first error is the one kept: when the server ends the
// session its own answer, with the SQLSTATE that says whether the statement was rolled back,
// comes first, and libpq's note about the closed socket would replace it.
PGresult *collectResult(PGconn *conn)
{
    PGresult *kept = nullptr;
    while (PGresult *next = PQgetResult(conn)) {
        if (kept && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
            PQclear(next);
        } else {
            PQclear(kept);
            kept = next;
        }
        if (PQstatus(conn) == CONNECTION_BAD)
            break;
    }
    return kept;
}

// Whether the socket has something to read (data or the end of the stream), without waiting.
bool socketReadable(PGconn *conn)
{
    const auto socket = PQsocket(conn);
    if (socket < 0)
        return false;
#ifdef _WIN32
    WSAPOLLFD fd{SOCKET(socket), POLLRDNORM, 0};
    return WSAPoll(&fd, 1, 0) > 0;
#else
    pollfd fd{socket, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
#endif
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
    m_closedByServer.clear();
    m_returnedToLoop = false;
    m_sessionLost = false;
}

void PgConnection::dropLostSession()
{
    disconnectNow();
    m_sessionLost = true;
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
        const QByteArray text = PQerrorMessage(conn);
        PQfinish(conn);
        qCWarning(lcDb).noquote() << objectName() << "could not connect:" << QString::fromUtf8(text).trimmed();
        // Right after a lost session the loss is what happened; the refusal only says that the
        // server is not back yet.
        if (m_sessionLost)
            throw DbError(QString::fromLatin1(kLostNoAnswer), QString(), true);
        throw DbError(firstLine(text.constData()));
    }
    PQsetNoticeReceiver(conn, &PgConnection::noticeReceiver, this);
    m_conn = conn;
    m_sessionLost = false;
    m_returnedToLoop = false;
    ++m_connectCount;
    return m_conn;
}

// Messages that arrive outside an answer: notices of the statements, and the FATAL with which a
// server that shuts down or restarts ends an idle session before it closes the socket.
void PgConnection::noticeReceiver(void *self, const PGresult *notice)
{
    auto *connection = static_cast<PgConnection *>(self);
    const QString severity = field(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity == QLatin1String("FATAL") || severity == QLatin1String("PANIC")) {
        const QString state = field(notice, PG_DIAG_SQLSTATE);
        connection->m_closedByServer = state.isEmpty() ? severity : state;
        qCWarning(lcDb).noquote() << connection->objectName() << "session ended by the server:" << verboseText(notice);
        return;
    }
    qCInfo(lcDb).noquote() << connection->objectName() << QString::fromUtf8(PQresultErrorMessage(notice)).trimmed();
}

// Reads what the server sent while the session was idle, without waiting: a FATAL message or the
// end of the stream means the server has ended the session. Each read takes what one read gets
// (under TLS one record), so it reads on while the socket has more.
bool PgConnection::sessionAnswers()
{
    m_closedByServer.clear();
    for (int read = 0; read < 8; ++read) {
        if (PQstatus(m_conn) != CONNECTION_OK || PQconsumeInput(m_conn) == 0)
            return false;
        PQisBusy(m_conn);   // parses what came: a FATAL reaches noticeReceiver
        if (PQstatus(m_conn) != CONNECTION_OK || !m_closedByServer.isEmpty())
            return false;
        if (!socketReadable(m_conn))
            return true;
    }
    return true;
}

PGconn *PgConnection::sessionForStatement()
{
    if (m_conn && (m_returnedToLoop || PQstatus(m_conn) != CONNECTION_OK)) {
        m_returnedToLoop = false;
        // Asked before reading: a broken session no longer knows.
        const bool inTransaction = PQtransactionStatus(m_conn) != PQTRANS_IDLE;
        if (!sessionAnswers()) {
            const QString state = m_closedByServer;
            QString line = objectName() + QLatin1String(" session found closed before a statement");
            if (!state.isEmpty())
                line += QLatin1String(" [") + state + QLatin1Char(']');
            const QString libpq = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
            if (!libpq.isEmpty())
                line += QLatin1String(": ") + libpq;
            qCWarning(lcDb).noquote() << line;
            dropLostSession();
            // Whatever the open transaction did is gone with it: that is the caller's to know.
            if (inTransaction)
                throw DbError(QString::fromLatin1(kLost), state, true);
        }
    }
    return ensureConnected();
}

void PgConnection::logFailure(const PgResult &result, PGconn *conn, const char *what) const
{
    const QString server = verboseText(result.get());
    const QString libpq = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    QString text = objectName() + QLatin1Char(' ') + QLatin1String(what);
    if (!server.isEmpty())
        text += QLatin1Char('\n') + server;
    if (!libpq.isEmpty() && !server.contains(libpq))
        text += QLatin1String("\nlibpq: ") + libpq;
    qCWarning(lcDb).noquote() << text;
}

void PgConnection::throwFailure(const PgResult &result, PGconn *conn)
{
    if (PQstatus(conn) != CONNECTION_OK) {
        logFailure(result, conn, "session lost during a statement:");
        const QString state = field(result.get(), PG_DIAG_SQLSTATE);
        dropLostSession();
        throw DbError(QString::fromLatin1(kLost), state, true);
    }
    logFailure(result, conn, "statement failed:");
    QString message = field(result.get(), PG_DIAG_MESSAGE_PRIMARY);
    if (message.isEmpty())
        message = firstLine(PQerrorMessage(conn));
    throw DbError(message, field(result.get(), PG_DIAG_SQLSTATE));
}

PgResult PgConnection::exec(const QByteArray &sql, const std::vector<PgParam> &params, Statement kind)
{
    PGconn *conn = sessionForStatement();
    const bool inTransaction = PQtransactionStatus(conn) != PQTRANS_IDLE;
    scheduleIdle();

    bool sent = false;
    PgResult result(run(conn, sql, params, sent));
    if (result.get() && PQstatus(conn) == CONNECTION_OK
        && QByteArray(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)) == "0A000" && !m_prepared.isEmpty()) {
        // The tables under a prepared statement changed shape: prepare it afresh, once.
        m_prepared.clear();
        PQclear(PQexec(conn, "DEALLOCATE ALL"));
        result = PgResult(run(conn, sql, params, sent));
    }
    auto succeeded = [&] {
        const ExecStatusType status = result.get() ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    };
    if (succeeded())
        return result;

    // The session broke under the statement (the server restarted). Sent once more on a new
    // session only when that cannot run anything twice: nothing reached the server, or the server
    // said it was shutting down (57P01: the statement was rolled back), or it only reads. Inside a
    // transaction never: the transaction is gone.
    const bool lost = PQstatus(conn) != CONNECTION_OK;
    const QString state = field(result.get(), PG_DIAG_SQLSTATE);
    const bool resend = lost && !inTransaction
                        && (!sent || state == QLatin1String("57P01") || kind == Statement::Read);
    if (!resend)
        throwFailure(result, conn);

    logFailure(result, conn, "session lost during a statement, sending it again on a new session:");
    dropLostSession();
    conn = ensureConnected();
    scheduleIdle();
    result = PgResult(run(conn, sql, params, sent));
    if (succeeded())
        return result;
    throwFailure(result, conn);
}

// `sent` tells whether the statement itself went out (a failed prepare runs nothing).
PGresult *PgConnection::run(PGconn *conn, const QByteArray &sql, const std::vector<PgParam> &params, bool &sent)
{
    sent = false;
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
        if (!PQsendPrepare(conn, name.constData(), sql.constData(), int(params.size()), types.data()))
            return nullptr;   // the caller reports libpq's message
        PGresult *prepared = collectResult(conn);
        if (!prepared || PQresultStatus(prepared) != PGRES_COMMAND_OK)
            return prepared;   // the caller reports the server's message
        PQclear(prepared);
        found = m_prepared.insert(key, name);
    }
    // From here the server may run it, even when libpq then reports a failure to send.
    sent = true;
    if (!PQsendQueryPrepared(conn, found->constData(), int(params.size()), values.data(), lengths.data(),
                             formats.data(), 0))
        return nullptr;
    return collectResult(conn);
}

void PgConnection::scheduleIdle()
{
    if (m_idleScheduled || !m_conn)
        return;
    m_idleScheduled = true;
    QTimer::singleShot(0, this, &PgConnection::onIdle);
}

void PgConnection::onIdle()
{
    m_idleScheduled = false;
    if (!m_conn)
        return;
    m_returnedToLoop = true;
    if (m_disconnectedMode && m_holds == 0 && PQtransactionStatus(m_conn) == PQTRANS_IDLE)
        disconnectNow();
}
