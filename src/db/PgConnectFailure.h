#pragma once

#include "ConnectContext.h"

#include <QByteArray>
#include <QString>
#include <libpq-fe.h>

// Why a connect failed, told apart without reading the words of libpq, the server or the system:
// those are translated by the locale of whoever wrote them. What it goes by is the SQLSTATE the
// server sent (the connection asks for verbose messages, which carry it), libpq's own flag for a
// missing password, the system's resolver on the host names, and a ping that learns whether
// anything answers at all. A server that does not answer is thus told apart from a setting
// that is wrong, and the operator is pointed at the one to check.
class PgConnectFailure
{
public:
    enum class Cause {
        NoAnswer,            // refused, unreachable, no route: nothing listens there now
        TimedOut,            // nothing answered within the connect bound
        StartingOrStopping,  // 57P03: the server is there but takes no connections yet, or no more
        UnknownHost,         // a host name that the resolver does not know
        NoDatabase,          // 3D000
        UserRefused,         // 28P01, 28000: wrong password, or the user may not connect
        NoPassword,          // the server asked for a password and the password file has none
        SslRefused,          // the server answers, but not encrypted, and the connection requires it
        ServerFull,          // 53300
        InvalidSettings,     // libpq did not even try (a service that is not defined, ...)
        Refused,             // the server answered and refused for another reason
    };

    // A connect that found nothing within its bound; `bound` as the operator reads it ("15 secunde").
    static PgConnectFailure timedOut(const QString &bound);
    // Looks into a connect that failed, its connection still open; `keys` and `values` are the
    // parameters it was started with (null-terminated), for the ping. The ping waits a few seconds
    // at most: it is asked only when the connect itself ended early.
    static PgConnectFailure examine(PGconn *conn, const char *const *keys, const char *const *values);

    Cause cause() const { return m_cause; }
    // The server's SQLSTATE, when the server itself refused.
    const QString &sqlState() const { return m_sqlState; }
    // How the cause was found, for the log.
    const QString &findings() const { return m_findings; }

    // What the operator reads, in Romanian. `tried` is the host and port libpq tried; without a
    // context the cause alone, as one sentence.
    QString message(const ConnectContext &context, const QString &tried, const QString &database,
                    const QString &user) const;

    // The SQLSTATE in a message libpq wrote with PQERRORS_VERBOSE ("...: FATAL:  3D000: ..."):
    // the last one, which is the last attempt's; empty when the server sent none.
    static QString sqlStateIn(const QByteArray &verboseText);
    // The same message as libpq writes it by default, without the SQLSTATE.
    static QString withoutSqlState(const QByteArray &verboseText);

private:
    PgConnectFailure(Cause cause, QString findings) : m_cause(cause), m_findings(std::move(findings)) {}
    QString reason(const QString &user) const;

    Cause m_cause;
    QString m_findings;
    QString m_sqlState;
    QString m_host;    // the host name that is not known
    QString m_bound;   // the connect bound that passed
};
