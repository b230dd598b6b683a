#pragma once

#include "ConnectContext.h"
#include "PgCancelRequest.h"
#include "PgParam.h"
#include "PgResult.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <exception>
#include <functional>
#include <vector>

// A PostgreSQL connection that connects itself on first use, with no prompt.
// Changing where it points (server, port, database, SSL mode) to another value drops the session;
// the next statement connects with the new settings. Settings left empty fall back to libpq's own
// configuration (PGHOST, PGPORT, PGSERVICE / pg_service.conf, PGPASSFILE / .pgpass, …).
//
// In disconnected mode no session is held while the operator is away: a session is released once
// it has been idle for the release delay (5 s unless set, counted from the return to the event
// loop after its last statement) and the operator's input, when the program tells it, has stopped
// for the activity hold (minutes). The operator's actions that follow each other (moving through
// the order list, a search after a look at the list) share one connect, which costs a TLS
// handshake and a password exchange, several round trips to a distant server; a workstation left
// alone holds nothing, and the operator's return opens the session ahead of the next click. releaseNow() lets it go at once, when the screen that used it closes or the operator
// logs out. A transaction never stays open across the event loop, so the release never waits on one.
//
// No wait on the server is unbounded. A statement whose server sends nothing for the answer bound
// (60 s unless set) has lost its session: a network path that stopped carrying bytes never says so
// itself. So that a slow statement is told apart from a dead path, the server ends any statement
// at three quarters of the bound (statement_timeout), which is an ordinary error. TCP keepalives
// on both ends let a dead path be found on an idle session too, and let the server end a session
// whose workstation vanished (with it the locks the session held).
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
    // How a failed connect is told to the operator: what this connection reaches ("directorul de
    // companii") and where its settings come from; the host and port libpq tried are added, and
    // the cause decides which setting is named (PgConnectFailure). A connection without one, which
    // no operator meets, says libpq's own line.
    void setConnectContext(const ConnectContext &context) { m_connectContext = context; }
    void setDisconnectedMode(bool on);
    bool disconnectedMode() const { return m_disconnectedMode; }
    // How long an idle session is kept in disconnected mode; 0 releases it as soon as control
    // returns to the event loop.
    static constexpr int kDefaultReleaseDelayMs = 5000;
    void setReleaseDelay(int ms);
    int releaseDelay() const { return m_releaseDelayMs; }
    // Releases the session now if nothing holds it (a Hold, an open transaction); otherwise as
    // soon as that ends. For the moment the operator closes the screen or logs out, or hides the
    // program. A connect made ahead of need is dropped.
    void releaseNow();

    // While the operator works at a screen that uses this connection (connecting ahead on), an
    // idle session is kept: it goes only once neither a statement (the release delay) nor the
    // operator's input (the activity hold, 3 minutes unless set) came for that long. The input is
    // told by noteActivity(); without it, or with no such screen shown, the release delay alone counts.
    static constexpr int kDefaultActivityHoldMs = 180000;
    void setActivityHold(int ms);
    int activityHold() const { return m_activityHoldMs; }
    // The operator did something (a key, the mouse, the program's window activated). With
    // connecting ahead on and no session held, a session is opened now, without waiting: the event
    // loop moves the connect on, so that the statement of the click that follows finds it ready
    // (or finishes it). A connect that fails there is only logged; the statement connects itself
    // and says why it cannot.
    void noteActivity();
    // Whether the operator's input keeps an idle session and may open one ahead of need
    // (disconnected mode only): on while a screen that works on this connection is shown.
    void setConnectAhead(bool on);
    bool connectAhead() const { return m_connectAhead; }
    bool connectingAhead() const { return m_ahead != nullptr; }

    // How long a statement waits with nothing from the server before its session is dropped and
    // the lost-connection DbError raised. The server's own statement limit follows from it, so a
    // change takes effect with the next session: an open one is dropped, like any setting that
    // changes the session.
    static constexpr int kDefaultAnswerTimeoutMs = 60000;
    void setAnswerTimeout(int ms);
    int answerTimeout() const { return m_answerTimeoutMs; }
    // The server's limit on one statement (statement_timeout) that comes with the answer bound.
    int statementTimeout() const;
    // How long a connect may take in all, in seconds (at least 2).
    static constexpr int kDefaultConnectTimeoutS = 15;
    void setConnectTimeout(int seconds);
    int connectTimeout() const { return m_connectTimeoutS; }

    // Asked about every 100 ms while a statement waits on the server; once it returns true the
    // server is asked to cancel the statement, which then ends with a DbError whose
    // stoppedOnRequest() is true (SQLSTATE 57014); the session stays usable. A server that does not
    // answer the cancel within a few seconds (a dead path) costs the session: the lost-connection
    // error, stoppedOnRequest() true as well.
    void setStopCheck(std::function<bool()> check);
    // The same from any thread: the statement running now, or the next one to wait, is cancelled.
    void cancelRunning();
    // While a statement waits, let the event loop turn every few tens of milliseconds, so that the
    // screen repaints and a stop button answers. A statement started on this connection while
    // another waits (from an event handler) is refused at once, events turning or not.
    void setEventsWhileWaiting(bool on) { m_eventsWhileWaiting = on; }
    bool eventsWhileWaiting() const { return m_eventsWhileWaiting; }

    // Keeps the session through returns to the event loop while it lives: one long operator
    // action (a bulk import that repaints between orders) then connects once, not once per step.
    class Hold
    {
    public:
        explicit Hold(PgConnection &connection) : m_connection(connection) { ++m_connection.m_holds; }
        ~Hold()
        {
            if (--m_connection.m_holds == 0)
                m_connection.scheduleIdle();
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        PgConnection &m_connection;
    };

    // Pins the session for a caller that holds something in it (a session-level advisory lock):
    // while a pin lives, a lost session is never replaced behind the holder's back. The statement
    // that finds the session lost, or loses it, raises the lost-connection DbError and is not sent
    // again on a new session; every later statement raises it too, until renew() connects a new
    // session (and the holder takes again what it held). Keeps the session through returns to
    // the event loop like a Hold.
    class SessionPin
    {
    public:
        // Connects when no session is open (replacing one found closed) and pins it.
        explicit SessionPin(PgConnection &connection);
        ~SessionPin();
        SessionPin(const SessionPin &) = delete;
        SessionPin &operator=(const SessionPin &) = delete;

        // The pinned session is still the open one, as far as the program knows: a statement may
        // still find it lost.
        bool intact() const;
        // Connects a new session and pins it when the pinned one is gone; nothing when intact.
        void renew();

    private:
        PgConnection &m_connection;
        int m_session = 0;   // its connection's connectCount() when it was pinned
    };

    // Looks at the session as every statement does first, at no round trip, connecting when none
    // is open: a session the server has ended is found so here, and its loss raised when it is
    // pinned or in a transaction, before anything whose outcome matters goes out on it.
    void checkSession();

    bool isConnected() const { return m_conn != nullptr; }
    void disconnectNow();
    // How many sessions this connection has opened so far: lets callers see reconnects.
    int connectCount() const { return m_connectCount; }
    // The server process of the open session; 0 when none is open.
    int backendPid() const;

    // What a statement does, which decides whether it may be sent again on a new session when
    // the old one broke before it answered: a read changes nothing; a write or a function call is
    // sent again only when the server said that it rolled it back (it was shutting down).
    enum class Statement { Write, Read };

    // Runs one statement with bound parameters; throws DbError with the server's message.
    // A session that broke while the operator was idle (the server restarted) is replaced before
    // the statement goes out; outside a transaction, a statement whose session broke under it is
    // sent once more where nothing can run twice.
    PgResult exec(const QByteArray &sql, const std::vector<PgParam> &params = {},
                  Statement kind = Statement::Write);

    // Reads sent together in one round trip (a pipeline), each with its own result; on a broken
    // session they are sent once more like any read. The first failure is thrown, and then no
    // result is returned: the reads after a failed one did not run.
    struct Read
    {
        QByteArray sql;
        std::vector<PgParam> params;
    };
    std::vector<PgResult> execReads(const std::vector<Read> &reads);

    static QByteArray sslModeName(SslMode mode);

    // --- Reads whose rows are taken as they arrive ---
    // A large result held whole in libpq's form costs several times its text (a list of a year
    // of orders: hundreds of megabytes); taken row by row, only the rows' own copy is held.
    class RowSink
    {
    public:
        virtual ~RowSink() = default;
        // The read starts, with the result's columns (given by a result holding no row or one).
        // Called again when the read starts over on a new session: whatever was taken before is
        // dropped then, so that no half list is ever added to a whole one.
        virtual void start(const PGresult *columns) = 0;
        // Every row of `rows`: one at a time as they stream.
        virtual void take(const PGresult *rows) = 0;
    };
    // One read whose rows go to `sink` as they arrive, kept to the rules of exec() for a read: the
    // answer bound and the stop check, sent once more on a new session when its session broke
    // under it (the sink starts over), prepared from its second run on a session, a failure thrown
    // as DbError with the server's message. After a failure the sink may hold part of the rows:
    // the caller drops them. An exception from the sink ends the read (the rest of the answer is
    // read and let go, so the session stays usable) and is thrown on.
    void execRows(const QByteArray &sql, const std::vector<PgParam> &params, RowSink &sink);

private:
    class BusyScope;

    // How one try of a statement (or of a pipeline of reads) ended: the result that tells why it
    // failed (none when it succeeded; one holding no PGresult when libpq could not send it), and
    // whether any of it may have reached the server.
    struct Attempt
    {
        const PgResult *failure = nullptr;
        bool sent = true;
    };
    // Tries a statement, `attempt(conn)`, with the rules every statement keeps: one at a time, on
    // a session found alive; prepared afresh once when the tables under a prepared statement
    // changed shape; sent once more on a new session when the old one broke under it and that
    // cannot run anything twice, with `again` as the log's line. Throws the failure as DbError.
    template <typename Try>
    void runStatement(Try &&attempt, Statement kind, const char *again);
    PGresult *run(PGconn *conn, const QByteArray &sql, const std::vector<PgParam> &params, Statement kind, bool &sent);
    PGresult *prepareAndRun(PGconn *conn, const QByteArray &key, const QByteArray &name, const QByteArray &sql,
                            const std::vector<Oid> &types, const std::vector<const char *> &values,
                            const std::vector<int> &lengths, const std::vector<int> &formats, bool &sent);
    std::vector<PgResult> runPipeline(PGconn *conn, const std::vector<Read> &reads);
    PgResult pipelineOutcome(PGconn *conn);
    void endPipeline(PGconn *conn);
    QByteArray preparedKey(const QByteArray &sql, const std::vector<PgParam> &params) const;
    void forgetPrepared(PGconn *conn);
    PGresult *collectResult(PGconn *conn);
    PgResult nextResult(PGconn *conn);
    void awaitResult(PGconn *conn);
    void askCancel(PGconn *conn);
    [[noreturn]] void loseUnanswered(bool afterStop);
    void beginStatement();
    struct ConnectParams
    {
        std::vector<QByteArray> texts;
        std::vector<const char *> keys;
        std::vector<const char *> values;
        QByteArray database;
    };
    ConnectParams connectParams() const;
    PGconn *ensureConnected();
    PGconn *startConnect(const char *const *keys, const char *const *values);
    void connectWithin(PGconn *conn, bool &timedOut, bool &stopped);
    void adopt(PGconn *conn);
    void pollAhead();
    PGconn *takeAhead();
    void dropAhead();
    int activityHoldLeft() const;
    PGconn *sessionForStatement();
    bool sessionAnswers();
    void dropLostSession();
    void closeSession();
    [[noreturn]] void throwFailure(const PgResult &result, PGconn *conn);
    void logFailure(const PgResult &result, PGconn *conn, const char *what) const;
    void scheduleIdle();
    void onIdle();
    void releaseIfIdle();
    void statementEnded();
    bool idleSessionOk() const;
    static void noticeReceiver(void *self, const PGresult *notice);

    QString m_server;
    int m_port = 0;
    QString m_database;
    QString m_user;
    QString m_password;
    ConnectContext m_connectContext;
    SslMode m_sslMode = SslMode::Require;
    bool m_disconnectedMode = false;
    bool m_idleScheduled = false;
    // The last session broke and none has connected since: a failing connect is part of that loss.
    bool m_sessionLost = false;
    // The SQLSTATE of a FATAL message the server sent outside a statement (it is ending the session).
    QString m_closedByServer;
    int m_holds = 0;
    int m_releaseDelayMs = kDefaultReleaseDelayMs;
    QTimer m_releaseTimer;
    // releaseNow() came while a Hold or a transaction kept the session: released when it ends.
    bool m_releaseAsked = false;
    int m_preparedSerial = 0;
    PGconn *m_conn = nullptr;
    int m_connectCount = 0;
    // Statements this session has prepared, by text and parameter types: a statement that runs
    // again (a detail following its master, the rows of a bulk import) is parsed and planned once.
    QHash<QByteArray, QByteArray> m_prepared;
    // Statements this session has run once, unprepared; a second run prepares them.
    QSet<QByteArray> m_runOnce;

    int m_answerTimeoutMs = kDefaultAnswerTimeoutMs;
    int m_connectTimeoutS = kDefaultConnectTimeoutS;
    // A server that refused the keepalive settings (a system without them) is not sent them again.
    bool m_serverKeepalives = true;
    std::function<bool()> m_stopCheck;
    std::atomic<bool> m_stopAsked{false};
    bool m_eventsWhileWaiting = false;
    // A statement is waiting on the server: another one is refused, a release waits for its end.
    bool m_busy = false;
    bool m_dropWhenDone = false;
    QElapsedTimer m_statementClock;
    PgCancelRequest m_cancel;   // of the statement running now
    int m_pins = 0;

    // The operator's last input, and how long it keeps an idle session.
    QElapsedTimer m_lastActivity;
    int m_activityHoldMs = kDefaultActivityHoldMs;
    bool m_connectAhead = false;
    // A connect under way: started ahead of need (m_ahead, moved on by m_aheadTimer), or by a
    // statement. Its step and how long it has taken.
    PGconn *m_ahead = nullptr;
    QTimer m_aheadTimer;
    PostgresPollingStatusType m_connectStep = PGRES_POLLING_WRITING;
    QElapsedTimer m_connectClock;

    // Of execRows.
    PgResult runRows(PGconn *conn, const QByteArray &sql, const std::vector<PgParam> &params, RowSink &sink);
    PgResult streamRows(PGconn *conn, RowSink &sink, std::exception_ptr &sinkFailure);
};
