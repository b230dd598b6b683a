#include "FetchHealth.h"

#include "CountText.h"
#include "ShortText.h"
#include "PgConnection.h"

#include <algorithm>

namespace {

// The latest good fetch, the failed ones after it (found through the index on data_start: the
// history grows by one row a quarter of an hour) and the company's limit, in one round trip.
// The age is taken on the server's clock, the one that wrote the history, and through
// timestamptz so that an hour the clocks moved in between counts as it passed.
constexpr const char *kSql =
    "with reusita as (select data_start, data_sfarsit, sursa from log_kalvora_preluare "
    "where eroare is null order by data_start desc limit 1), "
    "esuate as (select data_start, sursa, eroare from log_kalvora_preluare where eroare is not null "
    "and data_start > coalesce((select data_start from reusita), '-infinity'::timestamp)) "
    "select exists (select 1 from log_kalvora_preluare), "
    "to_char(r.data_sfarsit, 'DD.MM.YYYY HH24:MI:SS'), r.sursa, "
    "greatest(0, floor(extract(epoch from now() - r.data_sfarsit::timestamptz)))::bigint, "
    "(select count(*) from esuate), "
    "to_char(u.data_start, 'DD.MM.YYYY HH24:MI:SS'), u.sursa, u.eroare, "
    "(select alerta_preluare_minute from config_kalvora limit 1) "
    "from (select) unu left join reusita r on true "
    "left join lateral (select data_start, sursa, eroare from esuate order by data_start desc limit 1) u on true";

QString column(const PgResult &rows, int index)
{
    return rows.isNull(0, index) ? QString() : QString::fromUtf8(rows.value(0, index));
}

QString whenAndWho(const QString &at, const QString &source)
{
    return source.isEmpty() ? at : at + QStringLiteral(", ") + FetchHealth::programName(source);
}

// The failures since the latest good fetch, with the reason of the last one on one line: a
// service may answer with a page of text, and the menu has room for a few lines.
QString failures(const FetchHealth::Facts &facts)
{
    const QString error = ShortText::of(facts.lastError.simplified(), FetchHealth::errorShown).simplified();
    const QString when = whenAndWho(facts.lastFailureAt, facts.lastFailureSource);
    if (facts.failedInARow == 1)
        return QStringLiteral("Ultima preluare (%1) a esuat: %2").arg(when, error);
    return QStringLiteral("Ultimele %1 au esuat; ultima (%2): %3")
        .arg(CountText::of(facts.failedInARow, QStringLiteral("preluare"), QStringLiteral("preluari")), when,
             error);
}

} // namespace

FetchHealth FetchHealth::read(PgConnection &connection)
{
    const PgResult rows = connection.exec(kSql, {}, PgConnection::Statement::Read);
    Facts facts;
    facts.anyFetch = column(rows, 0) == QLatin1String("t");
    facts.lastSuccessAt = column(rows, 1);
    facts.lastSuccessSource = column(rows, 2);
    facts.secondsSinceSuccess = column(rows, 3).toLongLong();
    facts.failedInARow = column(rows, 4).toInt();
    facts.lastFailureAt = column(rows, 5);
    facts.lastFailureSource = column(rows, 6);
    facts.lastError = column(rows, 7);
    facts.limitMinutes = column(rows, 8).toInt();
    return judge(facts);
}

FetchHealth FetchHealth::judge(const Facts &facts)
{
    FetchHealth h;
    h.facts = facts;
    h.limitFromCompany = facts.limitMinutes > 0;
    h.limitMinutes = h.limitFromCompany ? facts.limitMinutes : defaultLimitMinutes;

    if (!facts.anyFetch) {
        // A company that has never fetched is being set up, or fetches by hand only when it
        // sells: nothing has stopped yet. Its first failed fetch is the first sign of a fault.
        h.lastSuccess = QStringLiteral("Nicio preluare de comenzi inregistrata pana acum.");
        return h;
    }
    const QString failed = facts.failedInARow > 0 ? failures(facts) : QString();
    if (facts.lastSuccessAt.isEmpty()) {
        h.stalled = true;
        h.lastSuccess = QStringLiteral("Nicio preluare reusita de comenzi pana acum.");
        h.detail = QStringLiteral("Atentie: nicio preluare nu a reusit inca. ") + failed;
        return h;
    }
    h.lastSuccess = QStringLiteral("Ultima preluare reusita: ") + facts.lastSuccessAt;
    if (!facts.lastSuccessSource.isEmpty())
        h.lastSuccess += QStringLiteral(" (") + programName(facts.lastSuccessSource) + QStringLiteral(")");

    const bool late = facts.secondsSinceSuccess > qint64(h.limitMinutes) * 60;
    h.stalled = late || facts.failedInARow >= failuresInARowWarned;
    if (late) {
        h.detail = QStringLiteral("Atentie: nicio preluare reusita de %1 (limita %2: %3).")
                       .arg(duration(facts.secondsSinceSuccess),
                            h.limitFromCompany ? QStringLiteral("companiei") : QStringLiteral("implicita"),
                            CountText::of(h.limitMinutes, QStringLiteral("minut"), QStringLiteral("minute")));
        if (!failed.isEmpty())
            h.detail += u' ' + failed;
    } else if (h.stalled) {
        h.detail = QStringLiteral("Atentie: ") + failed.left(1).toLower() + failed.mid(1);
    } else {
        h.detail = failed;
    }
    return h;
}

FetchHealth FetchHealth::unreadable(const QString &reason)
{
    FetchHealth h;
    h.known = false;
    // Alone on the menu, the reason has the room of the warning too: a failed connect names the
    // server and the settings to check at its end.
    h.lastSuccess = QStringLiteral("Starea preluarilor nu a putut fi citita: ")
        + ShortText::of(reason.simplified(), 2 * errorShown).simplified();
    return h;
}

QString FetchHealth::text() const
{
    return detail.isEmpty() ? lastSuccess : lastSuccess + u'\n' + detail;
}

QString FetchHealth::duration(qint64 seconds)
{
    const qint64 minutes = std::max<qint64>(0, seconds) / 60;
    if (minutes < 120)
        return CountText::of(minutes, QStringLiteral("minut"), QStringLiteral("minute"));
    const qint64 hours = minutes / 60;
    if (hours < 48)
        return CountText::of(hours, QStringLiteral("ora"), QStringLiteral("ore"));
    return CountText::of(hours / 24, QStringLiteral("zi"), QStringLiteral("zile"));
}

QString FetchHealth::programName(const QString &applicationName)
{
    const QString lower = applicationName.toLower();
    if (lower == QLatin1String("wkalvora-sync"))
        return QStringLiteral("sincronizarea automata ") + applicationName;
    if (lower == QLatin1String("wkalvora"))
        return QStringLiteral("ecranul de preluare ") + applicationName;
    return QStringLiteral("programul ") + applicationName;
}
