#include "CompanyWorkLock.h"

#include "DbLog.h"

namespace {

// The session ends itself when its client goes quiet for longer than any pause of the work: the
// lock then goes with it.
const QByteArray takeSql =
    "select pg_try_advisory_lock($1::bigint), set_config('idle_session_timeout', $2, false)";
const QByteArray giveBackSql =
    "select pg_advisory_unlock($1::bigint), set_config('idle_session_timeout', '0', false)";

std::vector<PgParam> lockParams()
{
    return {PgParam::from(CompanyWorkLock::key, FieldType::Int64),
            PgParam::from(QString::number(CompanyWorkLock::idleLimitSeconds * 1000), FieldType::LongText)};
}

std::vector<PgParam> keyParam()
{
    return {PgParam::from(CompanyWorkLock::key, FieldType::Int64)};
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

// The reads go out behind the lock in one pipeline, which the server runs as one transaction: a
// read that fails undoes the session setting, never the lock, which is therefore given back here.
CompanyWorkLock::CompanyWorkLock(PgConnection &conKyv, const std::vector<PgConnection::Read> &reads,
                                 std::vector<PgResult> &readResults)
    : m_connection(conKyv), m_pin(conKyv)
{
    std::vector<PgConnection::Read> statements{{takeSql, lockParams()}};
    statements.insert(statements.end(), reads.begin(), reads.end());
    std::vector<PgResult> results;
    try {
        results = m_connection.execReads(statements);
    } catch (const AppError &) {
        giveBack();
        throw;
    }
    readResults.clear();
    for (size_t i = 1; i < results.size(); ++i)
        readResults.push_back(std::move(results[i]));
    if (!taken(results.front()))
        throw Busy();
}

bool CompanyWorkLock::taken(const PgResult &result)
{
    return result.rows() == 1 && QByteArray(result.value(0, 0)) == "t";
}

bool CompanyWorkLock::take()
{
    return taken(m_connection.exec(takeSql, lockParams()));
}

void CompanyWorkLock::ensureHeld()
{
    if (m_pin.intact())
        return;
    m_held = false;
    m_pin.renew();
    if (!take())
        throw Lost();
    m_held = true;
    ++m_retaken;
    qCWarning(lcDb).noquote() << m_connection.objectName() << "the company's work lock was taken again on a new session";
}

PgResult CompanyWorkLock::releaseAfter(const PgConnection::Read &last)
{
    if (!m_held || !m_pin.intact())
        return m_connection.exec(last.sql, last.params);
    // The session is pinned: a pipeline that loses it is never sent again on another one.
    std::vector<PgResult> results = m_connection.execReads({last, {giveBackSql, keyParam()}});
    m_held = false;
    return std::move(results.front());
}

CompanyWorkLock::~CompanyWorkLock()
{
    giveBack();
}

// A session that broke meanwhile took the lock with it, and a lock not taken again is not ours:
// there is nothing to give back then. Called from the destructor: it must not raise.
void CompanyWorkLock::giveBack() noexcept
{
    if (!m_held || !m_pin.intact())
        return;
    try {
        m_connection.exec(giveBackSql, keyParam());
    } catch (const AppError &) {
    }
}
