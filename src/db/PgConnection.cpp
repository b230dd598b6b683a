#include "PgConnection.h"

#include "CountText.h"
#include "DbError.h"
#include "DbLog.h"
#include "PgConnectFailure.h"
#include "PgSocketWait.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// What the operator reads when the server ended the session; what the server and libpq said
// goes to the log.
const char kLost[] = "Conexiunea la baza de date s-a pierdut: serverul a inchis-o. Actiunea poate fi repetata.";
const char kLostNoAnswer[] = "Conexiunea la baza de date s-a pierdut: serverul a inchis-o si nu raspunde inca. "
                             "Actiunea poate fi repetata cand serverul raspunde din nou.";
const char kBusy[] = "Conexiunea la baza de date este ocupata de actiunea in curs; incercati din nou dupa ce se termina.";
const char kStopped[] = "Actiunea a fost oprita la cerere.";

// How often a waiting statement asks its stop check; with the event loop turning, the screen
// repaints at this pace too.
constexpr int kSliceMs = 100;
constexpr int kEventSliceMs = 40;
// How long a cancelled statement may take to end before its session is taken for lost: the
// server answers a cancel at once unless the path to it is dead.
constexpr int kCancelGraceMs = 5000;
// How long a statement may wait before a stop asked for cancels it.
constexpr int kStopAfterMs = 500;
// How often a connect made ahead of need is moved on while the event loop turns.
constexpr int kAheadPollMs = 5;

// Keepalives. The workstation probes an idle session after 30 s, every 10 s, and gives up after
// three probes: a session on a dead path is found broken before the next statement waits on it.
// The server probes after 60 s, every 10 s, six times, and gives up on data its client does not
// acknowledge for 60 s: within about two minutes a session whose workstation vanished (a network
// drop) ends, with the locks it held. While a statement runs, the server looks at its client every
// 10 s, so a statement of a vanished client does not run on to its end.
const char kClientKeepaliveIdle[] = "30";
const char kClientKeepaliveInterval[] = "10";
const char kClientKeepaliveCount[] = "3";
const char kServerKeepalives[] = " -c tcp_keepalives_idle=60 -c tcp_keepalives_interval=10 -c tcp_keepalives_count=6"
                                 " -c tcp_user_timeout=60000 -c client_connection_check_interval=10000";
const char *const kServerKeepaliveNames[] = {"tcp_keepalives_idle", "tcp_keepalives_interval", "tcp_keepalives_count",
                                             "tcp_user_timeout", "client_connection_check_interval"};

// "45 de secunde", "3 secunde", "2,25 secunde", as the operator reads a duration.
QString secondsText(int ms)
{
    if (ms % 1000 != 0)
        return QString::number(ms / 1000.0, 'f', ms % 100 == 0 ? 1 : 2).replace(QLatin1Char('.'), QLatin1Char(','))
               + QLatin1String(" secunde");
    const int seconds = ms / 1000;
    if (seconds == 1)
        return QStringLiteral("o secunda");
    return CountText::of(seconds, QStringLiteral("secunda"), QStringLiteral("secunde"));
}

// libpq's text without the tab-indented hints and the lines of earlier attempts that follow it.
QString firstLine(const QString &text)
{
    const QString all = text.trimmed();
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

// A statement's parameters as libpq takes them, all in text form.
struct TextParams
{
    explicit TextParams(const std::vector<PgParam> &params)
    {
        types.reserve(params.size());
        values.reserve(params.size());
        lengths.reserve(params.size());
        for (const PgParam &p : params) {
            types.push_back(p.type);
            values.push_back(p.isNull ? nullptr : p.text.constData());
            lengths.push_back(p.isNull ? 0 : int(p.text.size()));
        }
        formats.assign(params.size(), 0);
    }

    std::vector<Oid> types;
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

// A statement that ran to its end; a result holding no PGresult (libpq could not send) did not.
bool succeeded(const PgResult &result)
{
    const ExecStatusType status = result.get() ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

} // namespace

PgConnection::PgConnection(const QString &name, QObject *parent) : QObject(parent)
{
    setObjectName(name);
    m_releaseTimer.setSingleShot(true);
    connect(&m_releaseTimer, &QTimer::timeout, this, &PgConnection::releaseIfIdle);
    m_aheadTimer.setInterval(kAheadPollMs);
    connect(&m_aheadTimer, &QTimer::timeout, this, &PgConnection::pollAhead);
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

void PgConnection::setAnswerTimeout(int ms)
{
    ms = std::max(1000, ms);
    if (ms == m_answerTimeoutMs)
        return;
    disconnectNow();
    m_answerTimeoutMs = ms;
}

// Three quarters of the answer bound: the rest leaves the server time to end the statement and its
// answer time to cross a slow path before the bound takes the session for lost.
int PgConnection::statementTimeout() const
{
    return m_answerTimeoutMs / 4 * 3;
}

void PgConnection::setConnectTimeout(int seconds)
{
    m_connectTimeoutS = std::max(2, seconds);
}

void PgConnection::setStopCheck(std::function<bool()> check)
{
    m_stopCheck = std::move(check);
}

void PgConnection::cancelRunning()
{
    m_stopAsked.store(true);
}

int PgConnection::backendPid() const
{
    return m_conn ? PQbackendPID(m_conn) : 0;
}

bool PgConnection::idleSessionOk() const
{
    return m_holds == 0 && m_pins == 0 && !m_busy && PQtransactionStatus(m_conn) == PQTRANS_IDLE;
}

void PgConnection::releaseNow()
{
    dropAhead();
    if (!m_conn)
        return;
    if (idleSessionOk())
        disconnectNow();
    else
        m_releaseAsked = true;
}

PgConnection::~PgConnection()
{
    closeSession();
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
    // Asked from an event handler while a statement waits on the session: it goes once the
    // statement has ended.
    if (m_busy) {
        m_dropWhenDone = true;
        return;
    }
    closeSession();
}

void PgConnection::closeSession()
{
    m_dropWhenDone = false;
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    m_prepared.clear();
    m_runOnce.clear();
    m_closedByServer.clear();
    m_sessionLost = false;
    m_releaseAsked = false;
    m_releaseTimer.stop();
    dropAhead();
}

void PgConnection::dropLostSession()
{
    closeSession();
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

// libpq's connect parameters: what this connection names, the rest from libpq's own configuration.
PgConnection::ConnectParams PgConnection::connectParams() const
{
    // Dates and times travel in ISO form, and the session's clock is the workstation's zone,
    // so current_date and the local times stored in the order log agree with the workstation.
    QByteArray options = "-c DateStyle=ISO,YMD";
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (!zone.isEmpty() && !zone.contains(' '))
        options += " -c TimeZone=" + zone;
    options += " -c statement_timeout=" + QByteArray::number(statementTimeout());
    if (m_serverKeepalives)
        options += kServerKeepalives;

    ConnectParams p;
    p.database = m_database.toUtf8();
    auto add = [&p](const char *key, const QByteArray &value) {
        if (!value.isEmpty()) {
            p.keys.push_back(key);
            p.texts.push_back(value);
        }
    };
    add("host", m_server.toUtf8());
    add("port", m_port > 0 ? QByteArray::number(m_port) : QByteArray());
    add("dbname", p.database);
    add("user", m_user.toUtf8());
    add("password", m_password.toUtf8());
    add("sslmode", sslModeName(m_sslMode));
    add("client_encoding", QByteArrayLiteral("UTF8"));
    // The program names itself to the server: the history of fetches and imports says which
    // program did each (the screens, the unattended sync).
    const QByteArray program = QCoreApplication::applicationName().toUtf8();
    add("application_name", program.isEmpty() ? QByteArrayLiteral("wkalvora") : program);
    add("keepalives", QByteArrayLiteral("1"));
    add("keepalives_idle", QByteArray(kClientKeepaliveIdle));
    add("keepalives_interval", QByteArray(kClientKeepaliveInterval));
    add("keepalives_count", QByteArray(kClientKeepaliveCount));
#ifndef _WIN32
    // Data the server does not acknowledge within the answer bound ends the session in the
    // kernel already. Windows has no such socket option.
    add("tcp_user_timeout", QByteArray::number(m_answerTimeoutMs));
#endif
    add("options", options);
    for (const QByteArray &text : p.texts)
        p.values.push_back(text.constData());
    p.keys.push_back(nullptr);
    p.values.push_back(nullptr);
    return p;
}

PGconn *PgConnection::ensureConnected()
{
    if (m_conn)
        return m_conn;
    const ConnectParams params = connectParams();
    const char *const *keys = params.keys.data();
    const char *const *values = params.values.data();
    const QByteArray &db = params.database;

    bool timedOut = false;
    bool stopped = false;
    // A connect started ahead of need is finished here, within what is left of its bound.
    PGconn *conn = m_ahead ? takeAhead() : startConnect(keys, values);
    if (conn && PQstatus(conn) != CONNECTION_BAD)
        connectWithin(conn, timedOut, stopped);
    if (!conn)
        throw DbError(QStringLiteral("Nu se poate aloca o conexiune la baza de date."));
    if (stopped) {
        PQfinish(conn);
        qCInfo(lcDb).noquote() << objectName() << "connect stopped on request";
        throw DbError(QString::fromLatin1(kStopped), QStringLiteral("57014"), false, true);
    }
    if (PQstatus(conn) != CONNECTION_OK && !timedOut && m_serverKeepalives) {
        // A server on a system without these socket options refuses any value but zero: it keeps
        // its own defaults then.
        const QByteArray text = PQerrorMessage(conn);
        const bool refused = std::any_of(std::begin(kServerKeepaliveNames), std::end(kServerKeepaliveNames),
                                         [&](const char *name) { return text.contains(name); });
        if (refused) {
            qCWarning(lcDb).noquote() << objectName() << "server refused the keepalive settings, connecting without them:"
                                      << QString::fromUtf8(text).trimmed();
            PQfinish(conn);
            m_serverKeepalives = false;
            return ensureConnected();
        }
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        const QByteArray text = timedOut ? "no answer within the connect time-out of " + QByteArray::number(m_connectTimeoutS) + " s"
                                         : QByteArray(PQerrorMessage(conn));
        // Where libpq really tried, settings and environment applied (a socket folder when no
        // host was named anywhere).
        const QString tried = QStringLiteral("%1:%2").arg(QString::fromUtf8(PQhost(conn)), QString::fromUtf8(PQport(conn)));
        qCWarning(lcDb).noquote() << objectName() << "could not connect:" << QString::fromUtf8(text).trimmed();
        // Right after a lost session the loss is what happened; the refusal only says that the
        // server is not back yet.
        if (m_sessionLost) {
            PQfinish(conn);
            throw DbError(QString::fromLatin1(kLostNoAnswer), QString(), true);
        }
        if (m_connectContext.isEmpty() && !timedOut) {
            // A connection the operator never meets: libpq's own line serves its caller.
            PQfinish(conn);
            throw DbError(firstLine(PgConnectFailure::withoutSqlState(text)), PgConnectFailure::sqlStateIn(text));
        }
        const PgConnectFailure failure = timedOut ? PgConnectFailure::timedOut(secondsText(m_connectTimeoutS * 1000))
                                                  : PgConnectFailure::examine(conn, keys, values);
        PQfinish(conn);
        qCWarning(lcDb).noquote() << objectName() << "connect failure:" << failure.findings();
        throw DbError(failure.message(m_connectContext, tried, QString::fromUtf8(db), m_user), failure.sqlState());
    }
    adopt(conn);
    return m_conn;
}

// A connected session becomes this connection's.
void PgConnection::adopt(PGconn *conn)
{
    // Verbose messages were for telling a failed connect's cause; a statement's failure is read
    // from its result's fields.
    PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
    PQsetNoticeReceiver(conn, &PgConnection::noticeReceiver, this);
    // Sends never block: every wait on the server goes through awaitResult, with its bounds.
    PQsetnonblocking(conn, 1);
    m_conn = conn;
    m_sessionLost = false;
    ++m_connectCount;
}

PGconn *PgConnection::startConnect(const char *const *keys, const char *const *values)
{
    PGconn *conn = PQconnectStartParams(keys, values, 0);
    if (conn && PQstatus(conn) != CONNECTION_BAD) {
        // A server that refuses the connect then says why with its SQLSTATE in libpq's text, the
        // one part of it that no locale translates (PgConnectFailure). Nothing has come from the
        // server yet.
        PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
        m_connectStep = PGRES_POLLING_WRITING;
        m_connectClock.start();
    }
    return conn;
}

// Finishes a started connect within the connect bound. The connect waits like a statement: the
// stop check is asked and, inside a statement, the event loop turns. A connect that takes too long,
// or is stopped, is left for the caller to finish.
void PgConnection::connectWithin(PGconn *conn, bool &timedOut, bool &stopped)
{
    const qint64 bound = qint64(m_connectTimeoutS) * 1000;
    PostgresPollingStatusType &step = m_connectStep;
    while (step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED) {
        if (m_stopAsked.exchange(false) || (m_stopCheck && m_stopCheck())) {
            stopped = true;
            return;
        }
        if (m_connectClock.elapsed() >= bound) {
            timedOut = true;
            return;
        }
        int slice = kSliceMs;
        if (m_busy && m_eventsWhileWaiting && QCoreApplication::instance()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kEventSliceMs);
            slice = kEventSliceMs;
        }
        slice = int(std::clamp<qint64>(bound - m_connectClock.elapsed(), 1, slice));
        if (PgSocketWait::wait(conn, step == PGRES_POLLING_WRITING, slice) != PgSocketWait::Ready::Nothing)
            step = PQconnectPoll(conn);
    }
}

// The operator did something: with a screen at work on this connection (connecting ahead on), a
// session idle for its delay is kept for the activity hold, and a session released meanwhile is
// opened again now, while the operator reaches for the click, rather than by its first statement.
void PgConnection::noteActivity()
{
    m_lastActivity.start();
    if (!m_disconnectedMode || !m_connectAhead || m_conn || m_ahead || m_busy)
        return;
    const ConnectParams params = connectParams();
    PGconn *conn = startConnect(params.keys.data(), params.values.data());
    if (!conn || PQstatus(conn) == CONNECTION_BAD) {
        if (conn)
            PQfinish(conn);
        return;
    }
    m_ahead = conn;
    m_aheadTimer.start();
}

void PgConnection::setConnectAhead(bool on)
{
    m_connectAhead = on;
    if (!on)
        dropAhead();
}

void PgConnection::setActivityHold(int ms)
{
    m_activityHoldMs = std::max(0, ms);
}

// Moves a connect started ahead on, without waiting; a failure is only logged: the next statement
// connects by itself and tells the operator why it cannot.
void PgConnection::pollAhead()
{
    if (!m_ahead) {
        m_aheadTimer.stop();
        return;
    }
    if (m_connectClock.elapsed() >= qint64(m_connectTimeoutS) * 1000) {
        qCInfo(lcDb).noquote() << objectName() << "connect ahead of need: no answer within the connect time-out";
        dropAhead();
        return;
    }
    if (PgSocketWait::wait(m_ahead, m_connectStep == PGRES_POLLING_WRITING, 0) != PgSocketWait::Ready::Nothing)
        m_connectStep = PQconnectPoll(m_ahead);
    if (m_connectStep == PGRES_POLLING_FAILED) {
        qCInfo(lcDb).noquote() << objectName() << "connect ahead of need failed:"
                               << QString::fromUtf8(PQerrorMessage(m_ahead)).trimmed();
        dropAhead();
    } else if (m_connectStep == PGRES_POLLING_OK) {
        m_aheadTimer.stop();
        PGconn *conn = m_ahead;
        m_ahead = nullptr;
        adopt(conn);
        scheduleIdle();
    }
}

PGconn *PgConnection::takeAhead()
{
    m_aheadTimer.stop();
    return std::exchange(m_ahead, nullptr);
}

void PgConnection::dropAhead()
{
    m_aheadTimer.stop();
    if (m_ahead)
        PQfinish(std::exchange(m_ahead, nullptr));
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
        if (PgSocketWait::wait(m_conn, false, 0) != PgSocketWait::Ready::Something)
            return true;
    }
    return true;
}

// Every statement looks at its session first, at no round trip: what the server sent meanwhile
// (the FATAL of a session it ended) is read without waiting. A call then never goes out on a
// session already known to be gone, where its outcome would be unknown.
PGconn *PgConnection::sessionForStatement()
{
    if (m_conn) {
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
            // Whatever the open transaction did is gone with it, and a pinned session with what its
            // holder keeps in it: that is the caller's to know.
            if (inTransaction || m_pins > 0)
                throw DbError(QString::fromLatin1(kLost), state, true);
        }
    }
    // A pinned session that is gone is not replaced: only its holder may do that (renew()).
    if (!m_conn && m_pins > 0)
        throw DbError(QString::fromLatin1(kLost), QString(), true);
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
    const bool stopped = m_cancel.sent();
    if (PQstatus(conn) != CONNECTION_OK) {
        logFailure(result, conn, "session lost during a statement:");
        const QString state = field(result.get(), PG_DIAG_SQLSTATE);
        dropLostSession();
        throw DbError(QString::fromLatin1(kLost), state, true, stopped);
    }
    logFailure(result, conn, "statement failed:");
    QString message = field(result.get(), PG_DIAG_MESSAGE_PRIMARY);
    if (message.isEmpty())
        message = firstLine(QString::fromUtf8(PQerrorMessage(conn)));
    const QString state = field(result.get(), PG_DIAG_SQLSTATE);
    if (state == QLatin1String("57014")) {
        if (stopped)
            throw DbError(QString::fromLatin1(kStopped), state, false, true);
        // Ended by the server's statement limit; the server's own words may be in any language.
        // A cancel from elsewhere (an administrator) comes earlier and keeps its message.
        const int limit = statementTimeout();
        if (m_statementClock.elapsed() >= limit - limit / 10)
            message = QStringLiteral("Serverul a oprit instructiunea: a durat peste %1.").arg(secondsText(limit));
    }
    throw DbError(message, state);
}

// One statement (or one pipeline of reads) at a time: a statement started from an event handler
// while another waits would interleave with its answer. The end of the statement does what was
// put off while it waited.
class PgConnection::BusyScope
{
public:
    explicit BusyScope(PgConnection &connection) : m_connection(connection)
    {
        if (connection.m_busy)
            throw DbError(QString::fromLatin1(kBusy));
        connection.m_busy = true;
        connection.m_statementClock.start();
        connection.m_cancel.clear();
    }
    ~BusyScope()
    {
        m_connection.m_busy = false;
        m_connection.statementEnded();
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    PgConnection &m_connection;
};

void PgConnection::statementEnded()
{
    if (m_cancel.sent()) {
        // A cancel that reaches the server late would stop the next statement instead: the next
        // one goes out only once the server has taken it (an idle session ignores it).
        if (m_conn && !m_cancel.waitFinished(std::min(kCancelGraceMs, m_answerTimeoutMs)))
            qCWarning(lcDb).noquote() << objectName() << "cancel request not taken by the server in time";
        m_cancel.clear();
    }
    if (m_dropWhenDone)
        closeSession();
    scheduleIdle();
}

void PgConnection::beginStatement()
{
    // A session in use is not idle: its delay counts again from the next return to the event loop.
    m_releaseTimer.stop();
}

void PgConnection::checkSession()
{
    const BusyScope busy(*this);
    sessionForStatement();
}

template <typename Try>
void PgConnection::runStatement(Try &&attempt, Statement kind, const char *again)
{
    const BusyScope busy(*this);
    beginStatement();
    PGconn *conn = sessionForStatement();
    const bool inTransaction = PQtransactionStatus(conn) != PQTRANS_IDLE;

    Attempt outcome = attempt(conn);
    if (outcome.failure && outcome.failure->get() && PQstatus(conn) == CONNECTION_OK
        && QByteArray(PQresultErrorField(outcome.failure->get(), PG_DIAG_SQLSTATE)) == "0A000" && !m_prepared.isEmpty()) {
        // The tables under a prepared statement changed shape: prepare it afresh, once.
        forgetPrepared(conn);
        outcome = attempt(conn);
    }
    if (!outcome.failure)
        return;

    // The session broke under the statement (the server restarted). Sent once more on a new
    // session only when that cannot run anything twice: nothing reached the server, or the server
    // said it was shutting down (57P01: the statement was rolled back), or it only reads. Inside a
    // transaction never: the transaction is gone; on a pinned session never: its holder decides.
    // Nor when a stop was asked.
    const bool lost = PQstatus(conn) != CONNECTION_OK;
    const QString state = field(outcome.failure->get(), PG_DIAG_SQLSTATE);
    const bool resend = lost && !inTransaction && m_pins == 0 && !m_cancel.sent()
                        && (!outcome.sent || state == QLatin1String("57P01") || kind == Statement::Read);
    if (!resend)
        throwFailure(*outcome.failure, conn);

    logFailure(*outcome.failure, conn, again);
    dropLostSession();
    conn = ensureConnected();
    outcome = attempt(conn);
    if (outcome.failure)
        throwFailure(*outcome.failure, conn);
}

PgResult PgConnection::exec(const QByteArray &sql, const std::vector<PgParam> &params, Statement kind)
{
    PgResult result;
    runStatement(
        [&](PGconn *conn) {
            bool sent = false;
            result = PgResult(run(conn, sql, params, kind, sent));
            return Attempt{succeeded(result) ? nullptr : &result, sent};
        },
        kind, "session lost during a statement, sending it again on a new session:");
    return result;
}

// `sent` tells whether the statement itself went out (a failed prepare runs nothing).
//
// A write or a function call always goes out unnamed, parsed, bound and run in one round trip:
// its own work outweighs the parse, and a session that breaks under it must hand over the
// server's own word (57P01: rolled back) as a plain statement does, which a pipeline does not.
// A read is prepared from its second run on, prepare and run together.
PGresult *PgConnection::run(PGconn *conn, const QByteArray &sql, const std::vector<PgParam> &params, Statement kind,
                            bool &sent)
{
    sent = false;
    const TextParams bound(params);
    const auto &[types, values, lengths, formats] = bound;
    const QByteArray key = preparedKey(sql, params);
    auto found = m_prepared.constFind(key);
    if (found == m_prepared.cend() && (kind == Statement::Write || !m_runOnce.contains(key))) {
        // A read's first run goes out unnamed too; only one that runs again on this session is
        // prepared. Most statements of an operator action (a login, a search) run once per session.
        if (kind == Statement::Read)
            m_runOnce.insert(key);
        sent = true;
        if (!PQsendQueryParams(conn, sql.constData(), int(params.size()), types.data(), values.data(), lengths.data(),
                               formats.data(), 0))
            return nullptr;
        return collectResult(conn);
    }
    if (found == m_prepared.cend()) {
        const QByteArray name = "wk" + QByteArray::number(++m_preparedSerial);
        return prepareAndRun(conn, key, name, sql, types, values, lengths, formats, sent);
    }
    // From here the server may run it, even when libpq then reports a failure to send.
    sent = true;
    if (!PQsendQueryPrepared(conn, found->constData(), int(params.size()), values.data(), lengths.data(),
                             formats.data(), 0))
        return nullptr;
    return collectResult(conn);
}

// A statement's second run on the session prepares it and runs it in one round trip: both go out
// in one pipeline, and a refused preparation skips the run. `sent` stays false only when the
// server refused the preparation (nothing ran).
PGresult *PgConnection::prepareAndRun(PGconn *conn, const QByteArray &key, const QByteArray &name, const QByteArray &sql,
                                      const std::vector<Oid> &types, const std::vector<const char *> &values,
                                      const std::vector<int> &lengths, const std::vector<int> &formats, bool &sent)
{
    const int count = int(types.size());
    if (!PQenterPipelineMode(conn))
        return nullptr;
    if (!PQsendPrepare(conn, name.constData(), sql.constData(), count, types.data())) {
        PQexitPipelineMode(conn);
        return nullptr;
    }
    sent = true;
    if (!PQsendQueryPrepared(conn, name.constData(), count, values.data(), lengths.data(), formats.data(), 0)
        || !PQpipelineSync(conn)) {
        endPipeline(conn);
        return nullptr;
    }
    PgResult prepared = pipelineOutcome(conn);
    PgResult result = pipelineOutcome(conn);
    if (PQstatus(conn) == CONNECTION_OK)
        nextResult(conn);   // PGRES_PIPELINE_SYNC
    endPipeline(conn);
    const ExecStatusType status = prepared.get() ? PQresultStatus(prepared.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK) {
        // Refused by the server, the run was skipped; a session lost before the answer leaves it unknown.
        if (prepared.get() && PQstatus(conn) == CONNECTION_OK)
            sent = false;
        return prepared.release();
    }
    m_prepared.insert(key, name);
    return result.release();
}

// One command's outcome in a pipeline: its first result, the rest up to the null that ends it
// read and dropped. A broken session ends them all.
PgResult PgConnection::pipelineOutcome(PGconn *conn)
{
    if (PQstatus(conn) != CONNECTION_OK)
        return PgResult();
    PgResult outcome = nextResult(conn);
    while (outcome && PQstatus(conn) == CONNECTION_OK) {
        if (!nextResult(conn))
            break;
    }
    return outcome;
}

// Leaves pipeline mode; a session that cannot leave it still owes answers, and cannot take the
// next plain statement: it is dropped.
void PgConnection::endPipeline(PGconn *conn)
{
    if (PQstatus(conn) == CONNECTION_OK && !PQexitPipelineMode(conn)) {
        qCWarning(lcDb).noquote() << objectName() << "pipeline not ended, session dropped:"
                                  << QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        dropLostSession();
        throw DbError(QString::fromLatin1(kLost), QString(), true);
    }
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
    if (PQsendQuery(conn, "DEALLOCATE ALL"))
        PQclear(collectResult(conn));
}

// Waits for the statement's outcome. The first error is the one kept: when the server ends the
// session its own answer, with the SQLSTATE that says whether the statement was rolled back,
// comes first, and libpq's note about the closed socket would replace it.
PGresult *PgConnection::collectResult(PGconn *conn)
{
    PgResult kept;
    while (PgResult next = nextResult(conn)) {
        if (kept.get() && PQresultStatus(kept.get()) == PGRES_FATAL_ERROR) {
            // the later one goes
        } else {
            kept = std::move(next);
        }
        if (PQstatus(conn) == CONNECTION_BAD)
            break;
    }
    return kept.release();
}

PgResult PgConnection::nextResult(PGconn *conn)
{
    awaitResult(conn);
    return PgResult(PQgetResult(conn));
}

// Waits, within the answer bound, until PQgetResult can hand over what comes next without
// blocking: sends what is still unsent, reads what arrives. Asks the stop check every slice and
// lets the event loop turn when told to. A session that gets nothing from the server for the
// bound is dropped: the network path to it is taken for dead.
void PgConnection::awaitResult(PGconn *conn)
{
    QElapsedTimer quiet;   // since the server last sent something
    quiet.start();
    QElapsedTimer waiting;   // since this wait began
    waiting.start();
    for (;;) {
        const int unsent = PQflush(conn);   // 0 all sent, 1 more to send, -1 failed
        if (unsent < 0 || PQconsumeInput(conn) == 0)
            return;   // PQgetResult tells how the session broke
        if (unsent == 0 && !PQisBusy(conn))
            return;
        // A statement about to answer is let finish: the stop then takes effect between two steps,
        // where nothing is left half done. Only one that goes on waiting is cancelled.
        if (!m_cancel.sent() && waiting.elapsed() >= kStopAfterMs
            && (m_stopAsked.exchange(false) || (m_stopCheck && m_stopCheck())))
            askCancel(conn);
        if (m_cancel.sent() && m_cancel.sinceSent() >= std::min(kCancelGraceMs, m_answerTimeoutMs))
            loseUnanswered(true);
        if (quiet.elapsed() >= m_answerTimeoutMs)
            loseUnanswered(false);
        int slice = kSliceMs;
        if (m_eventsWhileWaiting && QCoreApplication::instance()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kEventSliceMs);
            slice = kEventSliceMs;
        }
        slice = int(std::clamp<qint64>(m_answerTimeoutMs - quiet.elapsed(), 1, slice));
        switch (PgSocketWait::wait(conn, unsent == 1, slice)) {
        case PgSocketWait::Ready::Something:
            quiet.restart();
            break;
        case PgSocketWait::Ready::Failed:
            PQconsumeInput(conn);
            return;
        case PgSocketWait::Ready::Nothing:
            break;
        }
    }
}

void PgConnection::askCancel(PGconn *conn)
{
    if (m_cancel.send(conn, objectName()))
        qCInfo(lcDb).noquote() << objectName() << "stop asked: cancel request sent for the running statement";
    else
        qCWarning(lcDb).noquote() << objectName() << "stop asked, but no cancel request could be made";
}

void PgConnection::loseUnanswered(bool afterStop)
{
    const int waited = afterStop ? std::min(kCancelGraceMs, m_answerTimeoutMs) : m_answerTimeoutMs;
    qCWarning(lcDb).noquote() << objectName()
                              << (afterStop ? "no answer to a cancel request within" : "no answer from the server within")
                              << waited << "ms, session dropped";
    dropLostSession();
    const QString message = afterStop
        ? QStringLiteral("Conexiunea la baza de date s-a pierdut: serverul nu a raspuns la oprirea actiunii in %1. "
                         "Actiunea poate fi repetata.").arg(secondsText(waited))
        : QStringLiteral("Conexiunea la baza de date s-a pierdut: serverul nu a raspuns in %1. Actiunea poate fi repetata.")
              .arg(secondsText(waited));
    throw DbError(message, QString(), true, m_cancel.sent());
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
    runStatement(
        [&](PGconn *conn) {
            results = runPipeline(conn, reads);
            // The first read that failed; the first of all when libpq could not send them.
            static const PgResult none;
            if (results.size() != reads.size())
                return Attempt{results.empty() ? &none : &results.front(), true};
            for (const PgResult &result : results)
                if (!succeeded(result))
                    return Attempt{&result, true};
            return Attempt{};
        },
        Statement::Read, "session lost during a statement, sending it again on a new session:");
    return results;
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
        const TextParams bound(read.params);
        const auto &[types, values, lengths, formats] = bound;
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

    auto next = [&] { return pipelineOutcome(conn); };
    if (sentAll) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!newNames[i].isEmpty()) {
                PgResult prepare = next();
                const ExecStatusType status = prepare.get() ? PQresultStatus(prepare.get()) : PGRES_FATAL_ERROR;
                if (status != PGRES_COMMAND_OK) {
                    m_prepared.remove(keys[i]);
                    // The read itself is skipped; its outcome is the refused preparation.
                    next();
                    results.push_back(std::move(prepare));
                    continue;
                }
            }
            results.push_back(next());
        }
        if (PQstatus(conn) == CONNECTION_OK) {
            const PgResult sync = nextResult(conn);   // PGRES_PIPELINE_SYNC
        }
    }
    endPipeline(conn);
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
    // A statement waiting with the event loop turning: its end schedules this again.
    if (!m_conn || m_busy)
        return;
    if (!idleSessionOk())
        return;
    if (m_releaseAsked) {
        disconnectNow();
    } else if (m_disconnectedMode) {
        const int wait = std::max(m_releaseDelayMs, activityHoldLeft());
        if (wait == 0)
            disconnectNow();
        else
            m_releaseTimer.start(wait);
    }
}

// How much longer the operator's last input keeps an idle session.
int PgConnection::activityHoldLeft() const
{
    if (!m_connectAhead || !m_lastActivity.isValid())
        return 0;
    return int(std::max<qint64>(0, m_activityHoldMs - m_lastActivity.elapsed()));
}

void PgConnection::releaseIfIdle()
{
    if (!m_conn || !idleSessionOk())
        return;
    if (m_releaseAsked) {
        disconnectNow();
        return;
    }
    if (!m_disconnectedMode)
        return;
    // The operator came back while the delay ran: the session stays for the hold.
    if (const int left = activityHoldLeft(); left > 0)
        m_releaseTimer.start(left);
    else
        disconnectNow();
}

PgConnection::SessionPin::SessionPin(PgConnection &connection) : m_connection(connection)
{
    // A pin inside another does not connect: the outer holder must learn that its session is gone.
    if (connection.m_pins == 0) {
        if (connection.m_busy)
            throw DbError(QString::fromLatin1(kBusy));
        connection.sessionForStatement();
    }
    ++connection.m_pins;
    m_session = connection.m_conn ? connection.m_connectCount : -1;
}

PgConnection::SessionPin::~SessionPin()
{
    if (--m_connection.m_pins == 0)
        m_connection.scheduleIdle();
}

bool PgConnection::SessionPin::intact() const
{
    return m_connection.m_conn && m_connection.m_connectCount == m_session && PQstatus(m_connection.m_conn) == CONNECTION_OK;
}

void PgConnection::SessionPin::renew()
{
    if (intact())
        return;
    if (m_connection.m_busy)
        throw DbError(QString::fromLatin1(kBusy));
    m_connection.disconnectNow();
    // The pinned session was lost: a connect that fails now is part of that loss.
    m_connection.m_sessionLost = true;
    m_connection.ensureConnected();
    m_session = m_connection.m_connectCount;
    m_connection.scheduleIdle();
}

// --- Reads whose rows are taken as they arrive ---

// A read changes nothing, so one whose session broke under it (before its first row or after
// some of them) is read again whole on a new session, with the rules of exec() for a read.
void PgConnection::execRows(const QByteArray &sql, const std::vector<PgParam> &params, RowSink &sink)
{
    PgResult result;
    runStatement(
        [&](PGconn *conn) {
            result = runRows(conn, sql, params, sink);
            return Attempt{succeeded(result) ? nullptr : &result, true};
        },
        Statement::Read, "session lost while the rows came, reading them again on a new session:");
}

// Sends the read as run() does (unnamed on its first run on the session, prepared from the second)
// and takes its rows one at a time. Returns the failure, or the result that closes the rows.
PgResult PgConnection::runRows(PGconn *conn, const QByteArray &sql, const std::vector<PgParam> &params, RowSink &sink)
{
    const TextParams bound(params);
    const auto &[types, values, lengths, formats] = bound;
    const QByteArray key = preparedKey(sql, params);
    auto found = m_prepared.constFind(key);
    const bool firstRun = found == m_prepared.cend() && !m_runOnce.contains(key);
    if (!firstRun && found == m_prepared.cend()) {
        const QByteArray name = "wk" + QByteArray::number(++m_preparedSerial);
        if (!PQsendPrepare(conn, name.constData(), sql.constData(), int(params.size()), types.data()))
            return PgResult();   // the caller reports libpq's message
        PgResult prepared(collectResult(conn));
        if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
            return prepared;   // the caller reports the server's message
        found = m_prepared.insert(key, name);
    }

    // The read goes out in a pipeline of its own, at no cost (its sync is the one a plain read
    // sends): libpq ends single-row mode with a read of a pipeline, while after a plain read it
    // keeps it for the first read of the next pipeline (the details that follow a move).
    if (!PQenterPipelineMode(conn))
        return PgResult();
    int sent = 0;
    if (firstRun) {
        m_runOnce.insert(key);
        sent = PQsendQueryParams(conn, sql.constData(), int(params.size()), types.data(), values.data(), lengths.data(),
                                 formats.data(), 0);
    } else {
        sent = PQsendQueryPrepared(conn, found->constData(), int(params.size()), values.data(), lengths.data(),
                                   formats.data(), 0);
    }
    PgResult outcome;
    std::exception_ptr sinkFailure;
    if (sent) {
        // Refused only when called too late, which cannot happen here; the rows would then come
        // in one result, which the sink takes as well.
        PQsetSingleRowMode(conn);
        if (PQpipelineSync(conn)) {
            outcome = streamRows(conn, sink, sinkFailure);
            if (PQstatus(conn) == CONNECTION_OK) {
                const PgResult sync = nextResult(conn);   // PGRES_PIPELINE_SYNC
            }
        }
    }
    endPipeline(conn);
    if (sinkFailure)
        std::rethrow_exception(sinkFailure);
    return outcome;
}

// Hands each row of the pipeline's read to the sink as it comes. As collectResult(), the first
// failure is the outcome kept. A failure of the sink is kept for the caller to throw once the
// answer has been read. The stop check is asked between rows too: the rows of a long read keep the
// waits short, so the check in awaitResult alone would not see a stop until the last row.
PgResult PgConnection::streamRows(PGconn *conn, RowSink &sink, std::exception_ptr &sinkFailure)
{
    auto failed = [](const PgResult &result) {
        if (!result)
            return false;
        const ExecStatusType status = PQresultStatus(result.get());
        return status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK;
    };
    PgResult outcome;
    bool started = false;
    QElapsedTimer lastStopCheck;
    lastStopCheck.start();
    // Rows already read from the socket are taken without a wait: one read brings many of them.
    auto nextRow = [&] { return PQisBusy(conn) ? nextResult(conn) : PgResult(PQgetResult(conn)); };
    while (PgResult next = nextRow()) {
        const ExecStatusType status = PQresultStatus(next.get());
        if ((status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) && !sinkFailure && !failed(outcome)) {
            try {
                if (!started) {
                    sink.start(next.get());
                    started = true;
                }
                sink.take(next.get());
            } catch (...) {
                // The rest of the answer is still to come: it is read and let go.
                sinkFailure = std::current_exception();
            }
        }
        if (status != PGRES_SINGLE_TUPLE && !failed(outcome))
            outcome = std::move(next);
        if (PQstatus(conn) == CONNECTION_BAD)
            break;
        if (!m_cancel.sent() && lastStopCheck.elapsed() >= kSliceMs) {
            lastStopCheck.restart();
            if (m_statementClock.elapsed() >= kStopAfterMs && (m_stopAsked.exchange(false) || (m_stopCheck && m_stopCheck())))
                askCancel(conn);
        }
    }
    // A statement that returns no rows at all still tells the sink that it ran.
    if (!started && !sinkFailure && outcome && PQresultStatus(outcome.get()) == PGRES_COMMAND_OK) {
        try {
            sink.start(outcome.get());
        } catch (...) {
            sinkFailure = std::current_exception();
        }
    }
    return outcome;
}
