/*
 * Classifies a failed connect in a fixed order: the last SQLSTATE in libpq's verbose text, libpq's
 * password-needed flag, a resolver look-up of each named host, then a ping with the same
 * parameters and, for connections that require SSL, a second ping with sslmode prefer. The first
 * step that decides returns the cause with its findings for the log. reason() and message() then
 * turn the cause into Romanian text, message() adding advice that points at the ConnectContext
 * setting to check.
 */
#include "PgConnectFailure.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

#include <cstring>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace {

// How long the ping may take (libpq's connect_timeout, per address tried). It follows a connect
// that ended early, so what it asks has just answered or just refused.
const char kPingTimeout[] = "2";

// The parameters of the failed connect, with the ping's time-out and, when given, another sslmode.
class PingParams
{
public:
    // Copies every key but connect_timeout, which goes last with the ping's short bound; sslMode,
    // when given, replaces the sslmode value and has no effect if no sslmode key is present. The
    // pointers refer to the caller's strings, which must outlive the object.
    PingParams(const char *const *keys, const char *const *values, const char *sslMode)
    {
        for (int i = 0; keys[i]; ++i) {
            if (std::strcmp(keys[i], "connect_timeout") == 0)
                continue;
            m_keys.push_back(keys[i]);
            m_values.push_back(sslMode && std::strcmp(keys[i], "sslmode") == 0 ? sslMode : values[i]);
        }
        m_keys.push_back("connect_timeout");
        m_values.push_back(kPingTimeout);
        // The trailing nulls end both arrays, as PQpingParams requires.
        m_keys.push_back(nullptr);
        m_values.push_back(nullptr);
    }
    PGPing ping() const { return PQpingParams(m_keys.data(), m_values.data(), 0); }

private:
    std::vector<const char *> m_keys;
    std::vector<const char *> m_values;
};

QString pingName(PGPing ping)
{
    switch (ping) {
    case PQPING_OK: return QStringLiteral("answers");
    case PQPING_REJECT: return QStringLiteral("answers, takes no connections");
    case PQPING_NO_RESPONSE: return QStringLiteral("no response");
    case PQPING_NO_ATTEMPT: return QStringLiteral("not attempted");
    }
    return QStringLiteral("unknown");
}

QString option(PGconn *conn, const char *name)
{
    QString value;
    // The last entry with that keyword and a value wins; the result is empty when none has a value
    // or PQconninfo returns null.
    PQconninfoOption *options = PQconninfo(conn);
    for (PQconninfoOption *o = options; o && o->keyword; ++o) {
        if (std::strcmp(o->keyword, name) == 0 && o->val)
            value = QString::fromUtf8(o->val);
    }
    PQconninfoFree(options);
    return value;
}

// The system's resolver says that it knows no such name (as opposed to not being able to ask).
bool unknownName(const QString &host)
{
#ifdef _WIN32
    // libpq holds Winsock while its connection lives; this keeps it for the look-up either way.
    WSADATA wsa;
    // When Winsock cannot start, no look-up is made and the host counts as known, so the caller
    // goes on to the ping.
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return false;
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int error = getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (found)
        freeaddrinfo(found);
#ifdef _WIN32
    WSACleanup();
#endif
    // Codes such as a temporary failure mean the resolver could not answer, so they do not count
    // as unknown; EAI_NODATA is checked only where the platform defines it.
    bool unknown = error == EAI_NONAME || error == EAI_FAIL;
#ifdef EAI_NODATA
    unknown = unknown || error == EAI_NODATA;
#endif
    return unknown;
}

// The host names the connect tried to look up: none when an address was given (hostaddr) or the
// host is a socket folder.
QStringList hostNames(PGconn *conn)
{
    // With hostaddr set, libpq connects to the address without a look-up, so no name is tested.
    if (!option(conn, "hostaddr").isEmpty())
        return {};
    QStringList names;
    // host may list several entries separated by commas; those starting with '/' or '@', or that
    // are absolute paths, name local sockets. Example: "db1, /tmp" yields only "db1".
    for (const QString &host : option(conn, "host").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = host.trimmed();
        if (!name.isEmpty() && !name.startsWith(QLatin1Char('/')) && !name.startsWith(QLatin1Char('@'))
            && !QDir::isAbsolutePath(name))
            names << name;
    }
    return names;
}

// libpq writes "<severity>:  <SQLSTATE>: <message>"; the severity and the message may be in any
// language, the SQLSTATE never is.
const QRegularExpression &sqlStatePattern()
{
    // The two spaces before the code and the colon after it keep other five-character words from
    // matching; "FATAL:  3D000: ..." captures "3D000".
    static const QRegularExpression code(QStringLiteral(":  ([0-9A-Z]{5}): "));
    return code;
}

} // namespace

QString PgConnectFailure::sqlStateIn(const QByteArray &verboseText)
{
    QString state;
    auto matches = sqlStatePattern().globalMatch(QString::fromUtf8(verboseText));
    // Each match overwrites the last, so with several hosts tried the final attempt's code is
    // kept.
    while (matches.hasNext())
        state = matches.next().captured(1);
    return state;
}

QString PgConnectFailure::withoutSqlState(const QByteArray &verboseText)
{
    // Replacing the match with ":  " turns "FATAL:  3D000: x" into "FATAL:  x".
    return QString::fromUtf8(verboseText).replace(sqlStatePattern(), QStringLiteral(":  "));
}

PgConnectFailure PgConnectFailure::timedOut(const QString &bound)
{
    PgConnectFailure failure(Cause::TimedOut, QStringLiteral("nothing within the connect bound"));
    failure.m_bound = bound;
    return failure;
}

PgConnectFailure PgConnectFailure::examine(PGconn *conn, const char *const *keys, const char *const *values)
{
    // Checked first: a code means a server answered, so look-ups and pings would add nothing. A
    // code not listed below stays Refused.
    const QString state = sqlStateIn(PQerrorMessage(conn));
    if (!state.isEmpty()) {
        Cause cause = Cause::Refused;
        if (state == QLatin1String("57P03"))
            cause = Cause::StartingOrStopping;
        else if (state == QLatin1String("3D000"))
            cause = Cause::NoDatabase;
        else if (state == QLatin1String("28P01") || state == QLatin1String("28000"))
            cause = Cause::UserRefused;
        else if (state == QLatin1String("53300"))
            cause = Cause::ServerFull;
        PgConnectFailure failure(cause, QStringLiteral("the server refused with SQLSTATE ") + state);
        failure.m_sqlState = state;
        return failure;
    }
    if (PQconnectionNeedsPassword(conn))
        return PgConnectFailure(Cause::NoPassword, QStringLiteral("the server asked for a password, none was found"));
    // The first name the resolver does not know decides; names it could not ask about are passed
    // over.
    for (const QString &name : hostNames(conn)) {
        if (unknownName(name)) {
            PgConnectFailure failure(Cause::UnknownHost, QStringLiteral("the resolver knows no host ") + name);
            failure.m_host = name;
            return failure;
        }
    }

    // Nothing came from a server: either none answered, or one answered in a way that carries no
    // code. A ping tells which; it stops before any password is asked.
    const PGPing asIs = PingParams(keys, values, nullptr).ping();
    QString findings = QStringLiteral("ping: ") + pingName(asIs);
    // NO_ATTEMPT means libpq did not try with these parameters; REJECT that a server answered but
    // takes no connections; OK that it would take one, so the connect failed for a reason that
    // carried no code.
    switch (asIs) {
    case PQPING_NO_ATTEMPT:
        return PgConnectFailure(Cause::InvalidSettings, findings);
    case PQPING_REJECT:
        return PgConnectFailure(Cause::StartingOrStopping, findings);
    case PQPING_OK:
        return PgConnectFailure(Cause::Refused, findings);
    case PQPING_NO_RESPONSE:
        break;
    }
    // A server that will not encrypt gives no answer to a connection that requires it; one that
    // may go unencrypted finds out whether it is there.
    const QString sslMode = option(conn, "sslmode");
    // Only require and verify-ca or verify-full: with disable, allow or prefer the first ping
    // already allowed a plain connection.
    if (sslMode == QLatin1String("require") || sslMode.startsWith(QLatin1String("verify-"))) {
        const PGPing plain = PingParams(keys, values, "prefer").ping();
        findings += QStringLiteral(", with sslmode prefer: ") + pingName(plain);
        // A plain answer where the encrypted one got none puts the failure on encryption;
        // otherwise NoAnswer, with both pings in the findings.
        if (plain == PQPING_OK || plain == PQPING_REJECT)
            return PgConnectFailure(Cause::SslRefused, findings);
    }
    return PgConnectFailure(Cause::NoAnswer, findings);
}

QString PgConnectFailure::reason(const QString &user) const
{
    switch (m_cause) {
    case Cause::NoAnswer: return QStringLiteral("serverul nu raspunde");
    // m_bound is set only by timedOut(), the one factory that gives this cause.
    case Cause::TimedOut: return QStringLiteral("serverul nu a raspuns in %1").arg(m_bound);
    case Cause::StartingOrStopping: return QStringLiteral("serverul nu raspunde inca: porneste sau se opreste");
    case Cause::UnknownHost: return QStringLiteral("numele serverului \"%1\" nu este cunoscut in retea").arg(m_host);
    case Cause::NoDatabase: return QStringLiteral("serverul nu are o baza de date cu acest nume");
    case Cause::UserRefused: return QStringLiteral("serverul a refuzat utilizatorul %1 sau parola lui").arg(user);
    case Cause::NoPassword:
        return QStringLiteral("serverul cere parola utilizatorului %1 si nu s-a gasit una pentru acest server").arg(user);
    case Cause::SslRefused:
        return QStringLiteral("serverul nu accepta conexiuni criptate (SSL), iar aceasta conexiune le cere");
    case Cause::ServerFull: return QStringLiteral("serverul este plin: are deja numarul maxim de conexiuni");
    case Cause::InvalidSettings: return QStringLiteral("setarile conexiunii nu sunt valide");
    case Cause::Refused:
        return m_sqlState.isEmpty() ? QStringLiteral("serverul a refuzat conexiunea")
                                    : QStringLiteral("serverul a refuzat conexiunea (cod %1)").arg(m_sqlState);
    }
    return QString();
}

QString PgConnectFailure::message(const ConnectContext &context, const QString &tried, const QString &database,
                                  const QString &user) const
{
    const QString why = reason(user);
    // Example: "serverul nu raspunde" becomes "Serverul nu raspunde.".
    if (context.isEmpty())
        return why.left(1).toUpper() + why.mid(1) + QLatin1Char('.');

    // Each advice starts with the punctuation that joins it to the reason: a semicolon for the two
    // no-answer causes, a full stop for the rest.
    QString advice;
    switch (m_cause) {
    case Cause::NoAnswer:
    case Cause::TimedOut:
        advice = QStringLiteral("; verificati ca ruleaza si ca reteaua pana la el functioneaza. Daca ruleaza, verificati %1.")
                     .arg(context.address);
        break;
    case Cause::StartingOrStopping:
        advice = QStringLiteral(". Incercati din nou peste cateva momente.");
        break;
    case Cause::UnknownHost:
        advice = QStringLiteral(". Verificati %1.").arg(context.host);
        break;
    case Cause::NoDatabase:
        advice = QStringLiteral(". Verificati %1.").arg(context.database);
        break;
    case Cause::UserRefused:
        advice = QStringLiteral(". Verificati parola utilizatorului %1 din %2; daca este corecta, administratorul serverului "
                                "trebuie sa permita conexiunea utilizatorului de pe acest post (pg_hba.conf).")
                     .arg(user, context.password);
        break;
    case Cause::NoPassword:
        // With tried as "host:port", the line reads host:port:*:user:parola, the password file's
        // form for any database.
        advice = QStringLiteral(". Adaugati in %1 randul %2:*:%3:parola.").arg(context.password, tried, user);
        break;
    case Cause::SslRefused:
        advice = QStringLiteral(". Verificati %1: pot indica alt server; altfel administratorul serverului trebuie sa "
                                "porneasca SSL.")
                     .arg(context.address);
        break;
    case Cause::ServerFull:
        advice = QStringLiteral(". Incercati din nou mai tarziu.");
        break;
    case Cause::InvalidSettings:
        advice = QStringLiteral(". Verificati %1; detaliile sunt in jurnalul programului (wk.db).").arg(context.address);
        break;
    case Cause::Refused:
        advice = QStringLiteral(". Detaliile sunt in jurnalul programului (wk.db); verificati %1 si parola utilizatorului "
                                "%2 din %3.")
                     .arg(context.address, user, context.password);
        break;
    }
    // The reason follows the colon in lower case, as reason() writes it.
    return QStringLiteral("Nu se poate face conexiunea la %1 (%2, baza de date %3): ").arg(context.what, tried, database)
           + why + advice;
}
