#include "platform/db/PgConnection.h"

#include "platform/db/DbError.h"
#include "platform/db/DbLog.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <algorithm>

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

// libpq's line as a sentence, so that a hint can follow it.
QString sentence(QString text)
{
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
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
    m_releaseTimer.setSingleShot(true);
    connect(&m_releaseTimer, &QTimer::timeout, this, &PgConnection::releaseIfIdle);
}

void PgConnection::setDisconnectedMode(bool on)
{
    m_disconnectedMode = on;
    if (on)
        scheduleIdle();
    else
        m_releaseTimer.stop();
}

void PgConnection::setReleaseDelay(int ms)
{
    m_releaseDelayMs = std::max(0, ms);
    if (m_releaseTimer.isActive())
        m_releaseTimer.start(m_releaseDelayMs);
}

void PgConnection::releaseNow()
{
    if (!m_conn)
        return;
    if (m_holds == 0 && PQtransactionStatus(m_conn) == PQTRANS_IDLE)
        disconnectNow();
    else
        m_releaseAsked = true;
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
    m_runOnce.clear();
    m_closedByServer.clear();
    m_returnedToLoop = false;
    m_sessionLost = false;
    m_releaseAsked = false;
    m_releaseTimer.stop();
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
    // The program names itself to the server: the history of fetches and imports says which
    // program did each (the screens, the unattended sync).
    const QByteArray program = QCoreApplication::applicationName().toUtf8();
    add("application_name", program.isEmpty() ? QByteArrayLiteral("wkalvora") : program);
    add("connect_timeout", QByteArrayLiteral("30"));
    add("options", options);
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn *conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn)
        throw DbError(QStringLiteral("Nu se poate aloca o conexiune la baza de date."));
    if (PQstatus(conn) != CONNECTION_OK) {
        const QByteArray text = PQerrorMessage(conn);
        // Where libpq really tried, settings and environment applied (a socket folder when no
        // host was named anywhere).
        const QString tried = QStringLiteral("%1:%2").arg(QString::fromUtf8(PQhost(conn)), QString::fromUtf8(PQport(conn)));
        PQfinish(conn);
        qCWarning(lcDb).noquote() << objectName() << "could not connect:" << QString::fromUtf8(text).trimmed();
        // Right after a lost session the loss is what happened; the refusal only says that the
        // server is not back yet.
        if (m_sessionLost)
            throw DbError(QString::fromLatin1(kLostNoAnswer), QString(), true);
        if (m_connectWhat.isEmpty())
            throw DbError(firstLine(text.constData()));
        throw DbError(QStringLiteral("Nu se poate face conexiunea la %1 (%2, baza de date %3): %4 %5")
                          .arg(m_connectWhat, tried, QString::fromUtf8(db), sentence(firstLine(text.constData())),
                               m_connectCheck));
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

void PgConnection::beginStatement()
{
    // A session in use is not idle: its delay counts again from the next return to the event loop.
    m_releaseTimer.stop();
}

PgResult PgConnection::exec(const QByteArray &sql, const std::vector<PgParam> &params, Statement kind)
{
    beginStatement();
    PGconn *conn = sessionForStatement();
    const bool inTransaction = PQtransactionStatus(conn) != PQTRANS_IDLE;
    scheduleIdle();

    bool sent = false;
    PgResult result(run(conn, sql, params, sent));
    if (result.get() && PQstatus(conn) == CONNECTION_OK
        && QByteArray(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)) == "0A000" && !m_prepared.isEmpty()) {
        // The tables under a prepared statement changed shape: prepare it afresh, once.
        forgetPrepared(conn);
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
    for (const PgParam &p : params) {
        types.push_back(p.type);
        values.push_back(p.isNull ? nullptr : p.text.constData());
        lengths.push_back(p.isNull ? 0 : int(p.text.size()));
        formats.push_back(0);
    }
    const QByteArray key = preparedKey(sql, params);
    auto found = m_prepared.constFind(key);
    if (found == m_prepared.cend() && !m_runOnce.contains(key)) {
        // A statement's first run goes out unnamed, parsed, bound and run in one round trip; only
        // one that runs again on this session is prepared. Most statements of an operator action
        // (a login, a search) run once per session.
        m_runOnce.insert(key);
        sent = true;
        if (!PQsendQueryParams(conn, sql.constData(), int(params.size()), types.data(), values.data(), lengths.data(),
                               formats.data(), 0))
            return nullptr;
        return collectResult(conn);
    }
    if (found == m_prepared.cend()) {
        const QByteArray name = "wk" + QByteArray::number(++m_preparedSerial);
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

QByteArray PgConnection::preparedKey(const QByteArray &sql, const std::vector<PgParam> &params) const
{
    QByteArray key = sql;
    for (const PgParam &p : params)
        key += '\0' + QByteArray::number(p.type);
    return key;
}

void PgConnection::forgetPrepared(PGconn *conn)
{
    m_prepared.clear();
    m_runOnce.clear();
    PQclear(PQexec(conn, "DEALLOCATE ALL"));
}

std::vector<PgResult> PgConnection::execReads(const std::vector<Read> &reads)
{
    std::vector<PgResult> results;
    if (reads.size() == 1) {
        results.push_back(exec(reads.front().sql, reads.front().params, Statement::Read));
        return results;
    }
    if (reads.empty())
        return results;
    beginStatement();
    PGconn *conn = sessionForStatement();
    const bool inTransaction = PQtransactionStatus(conn) != PQTRANS_IDLE;
    scheduleIdle();

    // The index of the first read that failed, or -1.
    auto firstFailure = [&] {
        if (results.size() != reads.size())
            return 0;
        for (size_t i = 0; i < results.size(); ++i) {
            const ExecStatusType status = results[i].get() ? PQresultStatus(results[i].get()) : PGRES_FATAL_ERROR;
            if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
                return int(i);
        }
        return -1;
    };
    auto failed = [&](int i) -> PgResult & {
        static PgResult none;
        return i < int(results.size()) ? results[size_t(i)] : none;
    };

    results = runPipeline(conn, reads);
    int bad = firstFailure();
    if (bad >= 0 && PQstatus(conn) == CONNECTION_OK && failed(bad).get()
        && QByteArray(PQresultErrorField(failed(bad).get(), PG_DIAG_SQLSTATE)) == "0A000" && !m_prepared.isEmpty()) {
        forgetPrepared(conn);
        results = runPipeline(conn, reads);
        bad = firstFailure();
    }
    if (bad < 0)
        return results;
    // Reads run again on a new session when the old one broke under them, outside a transaction.
    if (PQstatus(conn) == CONNECTION_OK || inTransaction)
        throwFailure(failed(bad), conn);
    logFailure(failed(bad), conn, "session lost during a statement, sending it again on a new session:");
    dropLostSession();
    conn = ensureConnected();
    scheduleIdle();
    results = runPipeline(conn, reads);
    bad = firstFailure();
    if (bad < 0)
        return results;
    throwFailure(failed(bad), conn);
}

// Prepares what this session has not prepared yet and runs every read, all sent before the first
// answer is awaited; one sync ends them, so a read after a failed one is skipped by the server.
// Returns fewer results than reads only when libpq could not send them.
std::vector<PgResult> PgConnection::runPipeline(PGconn *conn, const std::vector<Read> &reads)
{
    std::vector<PgResult> results;
    if (!PQenterPipelineMode(conn))
        return results;
    std::vector<QByteArray> keys;
    std::vector<QByteArray> newNames;   // per read: the name prepared in this pipeline, if any
    bool sentAll = true;
    for (const Read &read : reads) {
        std::vector<Oid> types;
        std::vector<const char *> values;
        std::vector<int> lengths;
        for (const PgParam &p : read.params) {
            types.push_back(p.type);
            values.push_back(p.isNull ? nullptr : p.text.constData());
            lengths.push_back(p.isNull ? 0 : int(p.text.size()));
        }
        const std::vector<int> formats(read.params.size(), 0);
        const QByteArray key = preparedKey(read.sql, read.params);
        QByteArray name = m_prepared.value(key);
        QByteArray prepared;
        if (name.isEmpty()) {
            name = "wk" + QByteArray::number(++m_preparedSerial);
            prepared = name;
            if (!PQsendPrepare(conn, name.constData(), read.sql.constData(), int(read.params.size()), types.data())) {
                sentAll = false;
                break;
            }
            m_prepared.insert(key, name);   // taken back below when the server refused it
        }
        keys.push_back(key);
        newNames.push_back(prepared);
        if (!PQsendQueryPrepared(conn, name.constData(), int(read.params.size()), values.data(), lengths.data(),
                                 formats.data(), 0)) {
            sentAll = false;
            break;
        }
    }
    if (sentAll && !PQpipelineSync(conn))
        sentAll = false;

    // Each command's outcome ends with a null; a broken session ends them all.
    auto next = [&]() -> PGresult * {
        if (PQstatus(conn) != CONNECTION_OK)
            return nullptr;
        PGresult *outcome = PQgetResult(conn);
        while (outcome && PQstatus(conn) == CONNECTION_OK) {
            PGresult *more = PQgetResult(conn);
            if (!more)
                break;
            PQclear(more);
        }
        return outcome;
    };
    if (sentAll) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!newNames[i].isEmpty()) {
                PgResult prepare(next());
                const ExecStatusType status = prepare.get() ? PQresultStatus(prepare.get()) : PGRES_FATAL_ERROR;
                if (status != PGRES_COMMAND_OK) {
                    m_prepared.remove(keys[i]);
                    // The read itself is skipped; its outcome is the refused preparation.
                    PQclear(next());
                    results.push_back(std::move(prepare));
                    continue;
                }
            }
            results.emplace_back(next());
        }
        if (PQstatus(conn) == CONNECTION_OK) {
            PgResult sync(PQgetResult(conn));   // PGRES_PIPELINE_SYNC
        }
    }
    if (PQstatus(conn) == CONNECTION_OK && !PQexitPipelineMode(conn)) {
        // Answers still pending: the session cannot take the next plain statement.
        qCWarning(lcDb).noquote() << objectName() << "pipeline not ended, session dropped:"
                                  << QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        dropLostSession();
        throw DbError(QString::fromLatin1(kLost), QString(), true);
    }
    if (!sentAll || PQstatus(conn) != CONNECTION_OK) {
        for (size_t i = 0; i < keys.size(); ++i)
            if (!newNames[i].isEmpty())
                m_prepared.remove(keys[i]);
    }
    if (!sentAll)
        results.clear();
    return results;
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
    if (m_holds > 0 || PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        return;
    if (m_releaseAsked || (m_disconnectedMode && m_releaseDelayMs == 0))
        disconnectNow();
    else if (m_disconnectedMode)
        m_releaseTimer.start(m_releaseDelayMs);
}

void PgConnection::releaseIfIdle()
{
    if (m_conn && m_holds == 0 && PQtransactionStatus(m_conn) == PQTRANS_IDLE && (m_disconnectedMode || m_releaseAsked))
        disconnectNow();
}
