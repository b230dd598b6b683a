/*
 * Takes a session-level advisory lock on the company connection and keeps it while the object
 * lives. The constructor tries once and throws Busy on refusal. ensureHeld checks the pinned
 * session and, when it was replaced, takes the lock again on the new one or throws Lost. The
 * destructor gives the lock back only while it is still held on an intact session.
 */
#include "orders/CompanyWorkLock.h"

#include "platform/db/DbLog.h"

namespace {

std::vector<PgParam> lockParams()
{
    // set_config takes its value as text, so the idle limit goes as milliseconds in a string; with
    // it the server ends an idle session, and its lock.
    return {PgParam::from(CompanyWorkLock::key, FieldType::Int64),
            PgParam::from(QString::number(CompanyWorkLock::idleLimitSeconds * 1000), FieldType::LongText)};
}

} // namespace

QString CompanyWorkLock::Busy::message()
{
    return QStringLiteral("O alta preluare sau import al comenzilor ruleaza pentru aceasta companie (alt post de lucru "
                          "sau sincronizarea automata). Incercati din nou dupa ce se termina.");
}

QString CompanyWorkLock::Lost::message()
{
    return QStringLiteral("Conexiunea la baza de date s-a pierdut, iar intre timp a inceput o alta preluare sau un alt "
                          "import al comenzilor pentru aceasta companie (alt post de lucru sau sincronizarea automata). "
                          "Actiunea s-a oprit aici; ce s-a facut pana acum ramane facut.");
}

CompanyWorkLock::CompanyWorkLock(PgConnection &conKyv) : m_connection(conKyv), m_pin(conKyv)
{
    if (!take())
        throw Busy();
}

bool CompanyWorkLock::take()
{
    const PgResult taken = m_connection.exec(
        "select pg_try_advisory_lock($1::bigint), set_config('idle_session_timeout', $2, false)", lockParams());
    // pg_try_advisory_lock never waits; its boolean comes back as text, "t" when this session got
    // the lock.
    return taken.rows() == 1 && QByteArray(taken.value(0, 0)) == "t";
}

void CompanyWorkLock::ensureHeld()
{
    if (m_pin.intact())
        return;
    // Cleared before the retry, so a throw from renew or take leaves the destructor nothing to
    // unlock.
    m_held = false;
    m_pin.renew();
    if (!take())
        throw Lost();
    m_held = true;
    ++m_retaken;
    qCWarning(lcDb).noquote() << m_connection.objectName() << "the company's work lock was taken again on a new session";
}

// A session that broke meanwhile took the lock with it, and a lock not taken again is not ours:
// there is nothing to give back then. A destructor must not raise.
CompanyWorkLock::~CompanyWorkLock()
{
    if (!m_held || !m_pin.intact())
        return;
    try {
        // Setting the timeout back to '0' turns it off for the rest of the session.
        m_connection.exec("select pg_advisory_unlock($1::bigint), set_config('idle_session_timeout', '0', false)",
                          {PgParam::from(key, FieldType::Int64)});
    } catch (const AppError &) {
    }
}
