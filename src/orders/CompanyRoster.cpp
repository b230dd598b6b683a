/*
 * Asks the company directory, through three server functions, for the round, the next claim and
 * the recording of an ending. Each call passes the company filter first, from companiesParam.
 * claimNext pins the directory session before it claims, because the claim lives in that session.
 * finish uses the same pinned session to give the claim back, and sends the ending once more on a
 * renewed session when the connection was lost.
 */
#include "CompanyRoster.h"

#include "DbError.h"
#include "ErpSession.h"

namespace {

const QByteArray roundSql = "select o_kalvora_sync_runda($1::text[])";
const QByteArray claimSql = "select id, nume_firma from o_kalvora_sync_ia($1::text[], $2::bigint, $3::text)";
const QByteArray finishSql = "select o_kalvora_sync_gata($1::integer, $2::bigint, $3::text, $4::text, $5::integer, "
                             "$6::integer, $7::integer, $8::text)";

} // namespace

CompanyRoster::CompanyRoster(const QStringList &companies, const QString &run) : m_companies(companies), m_run(run)
{
    ErpSession::configureDirectory(m_directory);
}

CompanyRoster::~CompanyRoster() = default;

std::vector<PgParam> CompanyRoster::companiesParam() const
{
    // An empty list goes as a default-constructed PgParam, not as an empty text array.
    return {m_companies.isEmpty() ? PgParam{} : PgParam::textArray(m_companies)};
}

qint64 CompanyRoster::currentRound()
{
    const PgResult result = m_directory.exec(roundSql, companiesParam());
    // The single value comes back as text. For example "42" gives 42, and a text that is not a
    // number gives 0.
    return QByteArray(result.value(0, 0)).toLongLong();
}

std::optional<CompanyRoster::Claim> CompanyRoster::claimNext(qint64 round)
{
    // The claim is a lock of this session: it stays the session until the claim is given back.
    if (!m_pin)
        m_pin.emplace(m_directory);
    else
        m_pin->renew();
    // The filter, the round and the run name fill $1, $2 and $3 of claimSql, in that order.
    std::vector<PgParam> params = companiesParam();
    params.push_back(PgParam::from(round, FieldType::Int64));
    params.push_back(PgParam::from(m_run, FieldType::LongText));
    const PgResult result = m_directory.exec(claimSql, params);
    if (result.rows() == 0)
        return std::nullopt;
    // The claim's id comes from column 0, and the company's name from column 1, decoded as UTF-8
    // with its own length.
    return Claim{QByteArray(result.value(0, 0)).toInt(), QString::fromUtf8(result.value(0, 1), result.length(0, 1))};
}

void CompanyRoster::finish(const Claim &claim, qint64 round, Ending ending, int fetched, int imported, int failed,
                           const QString &error)
{
    // The order must match $1 to $8 of finishSql. An empty error goes as a null QVariant rather
    // than as an empty text.
    const std::vector<PgParam> params{PgParam::from(claim.id, FieldType::Int32),
                                      PgParam::from(round, FieldType::Int64),
                                      PgParam::from(m_run, FieldType::LongText),
                                      PgParam::from(endingText(ending), FieldType::LongText),
                                      PgParam::from(fetched, FieldType::Int32),
                                      PgParam::from(imported, FieldType::Int32),
                                      PgParam::from(failed, FieldType::Int32),
                                      PgParam::from(error.isEmpty() ? QVariant() : QVariant(error), FieldType::LongText)};
    try {
        m_directory.exec(finishSql, params);
    } catch (const DbError &e) {
        // A finish with no pin never claimed on this roster, so there is no lost claim to make up
        // for.
        if (!e.connectionLost() || e.stoppedOnRequest() || !m_pin)
            throw;
        // The claim went with the session; the ending still counts for the round.
        m_pin->renew();
        // The second attempt is not caught: its failure reaches the caller.
        m_directory.exec(finishSql, params);
    }
}

QString CompanyRoster::endingText(Ending ending)
{
    switch (ending) {
    case Ending::Served: return QStringLiteral("servita");
    case Ending::Busy: return QStringLiteral("ocupata");
    case Ending::Failed: return QStringLiteral("esuata");
    case Ending::Stopped: return QStringLiteral("oprita");
    }
    // A value outside the four endings gives an empty text.
    return QString();
}
