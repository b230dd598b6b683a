#include "OrderFetch.h"

#include "CompanyWorkLock.h"
#include "LocalTimeToUnix.h"
#include "OrderPage.h"
#include "AppError.h"
#include "ShortText.h"
#include "DbError.h"
#include "SqlText.h"

#include <QDateTime>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

const QString maxField = QStringLiteral("data_confirmare_cmd_c_max");
// When a fetch began, as the server's clock tells it: the orders logged since are its new ones.
const QByteArray fetchStartSql = "select localtimestamp";
// Notes the log function writes for an order it logged with an implausible time.
const QString fetchNotePrefix = QStringLiteral("La preluare: ");
const QString stoppedText = QStringLiteral("Preluare oprita la cerere.");
const QString recheckStoppedText = QStringLiteral("Reverificare oprita la cerere.");
// The orders whose content changed since $1 (when a fetch or a re-check began), each as its latest
// version stands: an order changed twice meanwhile is told once. Version 1 is an order logged for
// the first time, no change.
const QByteArray changedSinceSql =
    "select distinct on (id_doc) id_doc, anulata, dupa_import from log_kalvora_versiune "
    "where data_versiune >= $1::timestamp and versiune > 1 order by id_doc, versiune desc";
// The ids of those as three array texts, ascending: changed, cancelled, and of either those whose
// ERP document was made before (flagged for the operator).
const QByteArray changedIdsSql =
    "(select coalesce(array_agg(id_doc order by id_doc) filter (where not anulata), '{}') from schimbate)::text, "
    "(select coalesce(array_agg(id_doc order by id_doc) filter (where anulata), '{}') from schimbate)::text, "
    "(select coalesce(array_agg(id_doc order by id_doc) filter (where dupa_import), '{}') from schimbate)::text";

// "{1,2,3}" as the server writes a bigint array.
QList<qint64> idsFromArrayText(const char *text)
{
    QList<qint64> ids;
    const QByteArray inner = QByteArray(text).mid(1).chopped(1);
    if (inner.isEmpty())
        return ids;
    for (const QByteArray &id : inner.split(','))
        ids << id.toLongLong();
    return ids;
}

// Leaves the pages between two of them when a stop was asked for.
class StoppedBetweenPages : public AppError
{
public:
    StoppedBetweenPages() : AppError(stoppedText) {}
};

} // namespace

OrderFetch::OrderFetch(PgConnection *conKyv)
    : o_kalvora_log_ins(conKyv, QStringLiteral("o_kalvora_log_ins")),
      dsDataConfirmareMax(conKyv, QStringLiteral("dsDataConfirmareMax"))
{
    o_kalvora_log_ins.setSql(QStringLiteral("SELECT o_kalvora_log_ins(:pjson)"));
    o_kalvora_log_ins.setParamType(QStringLiteral("pjson"), FieldType::LongText);
    o_kalvora_log_ins.addOutParam(QStringLiteral("pnrcmdins"), FieldType::Int32);

    // Only plausible confirmation times set the start: an order the service dated in year 3000,
    // or one logged with its time unreadable, must not stop every later fetch.
    dsDataConfirmareMax.setSql(QStringLiteral(
        "select max(data_confirmare_cmd_c) as data_confirmare_cmd_c_max from log_kalvora "
        "where not data_confirmare_invalida "
        "and data_confirmare_cmd_c between timestamp '2000-01-01' and localtimestamp + interval '1 day' ;"));
    dsDataConfirmareMax.addField(PgQuery::Field{maxField, FieldType::DateTime, 0, false, true});
    dsDataConfirmareMax.setReadOnly(true);
}

void OrderFetch::configureConfigQuery(PgQuery &dsConfigKalvora)
{
    dsConfigKalvora.setSql(QStringLiteral("select * from config_kalvora ;"));
    dsConfigKalvora.addField(PgQuery::Field{QStringLiteral("base_url"), FieldType::LongText});
    dsConfigKalvora.addField(PgQuery::Field{QStringLiteral("token"), FieldType::LongText});
}

// The configuration's first row; null values are empty texts.
OrderFetch::ServiceConfig OrderFetch::configFrom(const PgResult &rows)
{
    if (rows.rows() == 0)
        throw AppError(QStringLiteral("Nu aveti configurata tabela config_kalvora."));
    const auto text = [&](const char *column) {
        const int col = PQfnumber(rows.get(), column);
        if (col < 0)
            throw AppError(QStringLiteral("Tabela config_kalvora nu are coloana %1.").arg(QLatin1String(column)));
        return rows.isNull(0, col) ? QString() : QString::fromUtf8(rows.value(0, col), rows.length(0, col));
    };
    return ServiceConfig{text("base_url"), text("token")};
}

QString OrderFetch::parametersText(const QString &dateConfirmedFrom)
{
    return QStringLiteral("{\"date_confirmed_from\": ") + dateConfirmedFrom
        + QStringLiteral(",\"get_unconfirmed_orders\": false}");
}

LocalDateTime OrderFetch::latestConfirmation()
{
    dsDataConfirmareMax.load();
    const int col = dsDataConfirmareMax.requireField(maxField);
    if (dsDataConfirmareMax.isEmpty() || dsDataConfirmareMax.isNull(0, col))
        return {};
    return latestFrom(dsDataConfirmareMax.rawText(0, col));
}

// Read from the server's text, not through QDateTime: a local QDateTime would move a reading
// that the zone skips or repeats before the conversion could judge it.
LocalDateTime OrderFetch::latestFrom(std::string_view text)
{
    const LocalDateTime latest = LocalDateTime::fromPgText(text);
    if (!latest.isValid())
        throw AppError(QStringLiteral("Ultima data de confirmare din log_kalvora nu poate fi citita: \"%1\".")
                           .arg(QString::fromUtf8(text.data(), qsizetype(text.size()))));
    return latest;
}

LocalDateTime OrderFetch::latestFrom(const PgResult &rows)
{
    if (rows.rows() == 0 || rows.isNull(0, 0))
        return {};
    return latestFrom(std::string_view(rows.value(0, 0), size_t(rows.length(0, 0))));
}

PgConnection::Read OrderFetch::latestRead() const
{
    return {SqlText::parse(dsDataConfirmareMax.sql()).positional, {}};
}

qint64 OrderFetch::startSeconds()
{
    return startFrom(latestConfirmation());
}

qint64 OrderFetch::startFrom(LocalDateTime latest)
{
    const QTimeZone zone = LocalTimeToUnix::workstationZone();
    if (!latest.isValid()) {
        const QDateTime now = QDateTime::currentDateTimeUtc().toTimeZone(zone);
        latest = LocalDateTime(now.date(), now.time()).addDays(-daysBackOnEmptyLog);
    }
    return LocalTimeToUnix::seconds(latest, zone);
}

// The reads behind the company's work lock, in one round trip: on the lock the caller holds, or
// taking it into `own` with them; `held` then names the lock the work goes on under.
std::vector<PgResult> OrderFetch::readsUnderLock(const std::vector<PgConnection::Read> &reads, CompanyWorkLock *&held,
                                                 std::optional<CompanyWorkLock> &own)
{
    std::vector<PgResult> results;
    if (held)
        results = held->whileHeld([&] { return connection().execReads(reads); });
    else
        held = &own.emplace(connection(), reads, results);
    return results;
}

FetchResult OrderFetch::fetchNew(PgQuery &dsConfigKalvora, CompanyWorkLock *held)
{
    // What the start needs goes out behind the lock in one round trip: the configuration, afresh
    // at every fetch so that a changed URL or token counts at once; the latest confirmation, read
    // under the lock so that another worker's pages cannot move it meanwhile; and when the fetch
    // began.
    const std::vector<PgConnection::Read> reads{{SqlText::parse(dsConfigKalvora.sql()).positional, {}}, latestRead(),
                                                {fetchStartSql, {}}};
    std::optional<CompanyWorkLock> own;
    const std::vector<PgResult> results = readsUnderLock(reads, held, own);
    const ServiceConfig config = configFrom(results[0]);
    const qint64 start = startFrom(latestFrom(results[1]));
    return fetchLocked(*held, own.has_value(), QByteArray(results[2].value(0, 0)), start, config.baseUrl, config.token);
}

FetchResult OrderFetch::fetchFrom(qint64 start, const QString &baseUrl, const QString &token)
{
    std::vector<PgResult> started;
    CompanyWorkLock lock(connection(), {{fetchStartSql, {}}}, started);
    return fetchLocked(lock, true, QByteArray(started.front().value(0, 0)), start, baseUrl, token);
}

PgConnection &OrderFetch::connection() const
{
    return *dsDataConfirmareMax.connection();
}

FetchResult OrderFetch::fetchLocked(CompanyWorkLock &lock, bool ownLock, const QByteArray &fetchStarted, qint64 start,
                                    const QString &baseUrl, const QString &token)
{
    FetchResult result;
    try {
        fetchPages(start, baseUrl, token, result, lock);
    } catch (const StoppedBetweenPages &) {
        result.stopped = true;
    } catch (const HttpClient::Stopped &) {
        result.stopped = true;
    } catch (const DbError &e) {
        if (!e.stoppedOnRequest()) {
            recordFailedFetch(fetchStarted, result, e.message(), lock, ownLock);
            throw;
        }
        result.stopped = true;
    } catch (const AppError &e) {
        recordFailedFetch(fetchStarted, result, e.message(), lock, ownLock);
        throw;
    }
    addWhatTheLogGained(result, fetchStarted, result.stopped ? stoppedText : QString(), lock, ownLock);
    return result;
}

void OrderFetch::fetchPages(qint64 pageStart, const QString &baseUrl, const QString &token, FetchResult &result,
                            CompanyWorkLock &lock, NextPage next)
{
    QString parameters = parametersText(QString::number(pageStart));
    RESTClient1.whileWaiting = [&](qint64 waitedMs) {
        if (onWaiting)
            onWaiting(result.pages + 1, waitedMs);
        return stopRequested && stopRequested();
    };
    const auto noLongerWaiting = qScopeGuard([this] { RESTClient1.whileWaiting = {}; });
    for (;;) {
        if (stopRequested && stopRequested())
            throw StoppedBetweenPages();
        // The token and the parameters go out exactly as they are: the service reads them raw.
        const HttpClient::Fields headers{{QStringLiteral("X-KVToken"), token}};
        const HttpClient::Fields form{{QStringLiteral("method"), QStringLiteral("getOrders")},
                                      {QStringLiteral("parameters"), parameters}};
        RESTResponse1 = HttpResponse();
        RESTResponse1 = RESTClient1.postForm(baseUrl, headers, form);

        if (RESTResponse1.statusCode != 200)
            throw AppError(QStringLiteral("(getOrders) EROARE! StatusCode = ") + QString::number(RESTResponse1.statusCode)
                           + QStringLiteral(", Content = ") + shortened(RESTResponse1.body));
        const OrderPage page = OrderPage::read(RESTResponse1.body);

        // A session lost while the page was awaited is found so when the page goes out; the lock is
        // taken again and the page sent once more (logging a page twice changes nothing).
        const LoggedPage logged = lock.whileHeld([&] { return logPage(page, result); });
        ++result.pages;
        result.ordersFetched += logged.orders;
        if (onPage)
            onPage(result);
        if (logged.orders != pageSize)
            break;
        // The service pages by confirmation time: a full page of one second is all it will
        // ever hand out of that second, however many more were confirmed in it.
        if (page.allConfirmedAt(pageStart))
            result.warnings += overfullSecondWarning(pageStart);
        pageStart = next == NextPage::FromLog ? nextPageStart(pageStart, latestFrom(logged.latest))
                                              : pageLatest(pageStart, page);
        parameters = parametersText(QString::number(pageStart));
    }
}

// The page goes to the log without the orders it could not keep as sent; those are kept aside.
// Both count for the page being full: an order kept aside takes a place on it all the same.
//
// The latest confirmation the log holds afterwards, which the next page starts from, is read in
// the same round trip, behind the page: it is what the log function made of the page, which the
// page alone does not tell (a time it found implausible sets nothing; an order logged before with
// a later time still counts, unless the page sent it again with another). The server runs the
// statements of one trip as one transaction: a page is logged whole, its kept-aside orders with
// it, or not at all.
OrderFetch::LoggedPage OrderFetch::logPage(const OrderPage &page, FetchResult &result)
{
    o_kalvora_log_ins.setParam(QStringLiteral("pjson"), page.loggableText());
    std::vector<PgConnection::Read> statements{o_kalvora_log_ins.statement()};
    if (!page.keptAside().empty())
        statements.push_back(keepAsideStatement(page));
    statements.push_back(latestRead());
    // The session is the work lock's, pinned: statements that change the log are never sent again
    // on another session behind the lock's back; whileHeld decides.
    std::vector<PgResult> results = connection().execReads(statements);
    o_kalvora_log_ins.takeResult(std::move(results.front()));
    const QVariant logged = o_kalvora_log_ins.outValue(QStringLiteral("pnrcmdins"));
    if (logged.isNull())
        throw AppError(QStringLiteral("(getOrders) o_kalvora_log_ins nu a intors numarul de comenzi "
                                      "preluate (pnrcmdins este null)."));
    if (!page.keptAside().empty())
        keptAside(page, results[1], result);
    return LoggedPage{logged.toInt() + int(page.keptAside().size()), std::move(results.back())};
}

PgConnection::Read OrderFetch::keepAsideStatement(const OrderPage &page)
{
    QStringList ids;
    QStringList texts;
    QStringList reasons;
    QStringList confirmed;
    for (const OrderPage::KeptAside &order : page.keptAside()) {
        ids << order.orderId;
        texts << order.text;
        reasons << order.reason;
        confirmed << (std::isfinite(order.confirmedSeconds) ? QString::number(order.confirmedSeconds, 'f', 3) : QString());
    }
    // Empty texts stand for null in the id and time lists.
    return {"select nou from o_kalvora_respinse_ins("
            "array(select nullif(x, '')::bigint from unnest($1::text[]) with ordinality u (x, n) order by n), $2::text[], $3::text[], "
            "array(select nullif(x, '')::numeric from unnest($4::text[]) with ordinality u (x, n) order by n))",
            {PgParam::textArray(ids), PgParam::textArray(texts), PgParam::textArray(reasons), PgParam::textArray(confirmed)}};
}

void OrderFetch::keptAside(const OrderPage &page, const PgResult &kept, FetchResult &result)
{
    for (size_t i = 0; i < page.keptAside().size(); ++i) {
        const OrderPage::KeptAside &order = page.keptAside()[i];
        FetchResult::KeptAside aside;
        aside.orderId = order.orderId;
        aside.reason = order.orderId.isEmpty()
            ? QStringLiteral("comanda nr. %1 din pagina %2: %3").arg(order.number).arg(result.pages + 1).arg(order.reason)
            : order.reason;
        aside.isNew = int(i) < kept.rows() && QByteArray(kept.value(int(i), 0)) == "t";
        result.keptAside << aside;
    }
}

// A fetch that stopped is kept in the fetch history too, with its error: the pages it logged
// are new orders all the same. Its own failure to be kept (the database is the one that failed,
// most likely) must not hide the error that stopped the fetch.
void OrderFetch::recordFailedFetch(const QByteArray &fetchStarted, const FetchResult &result, const QString &error,
                                   CompanyWorkLock &lock, bool releaseLock)
{
    const PgConnection::Read record{
        "insert into log_kalvora_preluare (data_start, pagini, comenzi_preluate, eroare) "
        "values ($1::timestamp, $2::integer, $3::integer, $4)",
        {PgParam::from(QString::fromLatin1(fetchStarted), FieldType::LongText), PgParam::from(result.pages, FieldType::Int32),
         PgParam::from(result.ordersFetched, FieldType::Int32), PgParam::from(ShortText::of(error), FieldType::LongText)}};
    try {
        if (releaseLock)
            lock.releaseAfter(record);
        else
            connection().exec(record.sql, record.params);
    } catch (const AppError &) {
    }
}

QString OrderFetch::lastFetchStart(PgConnection &connection)
{
    const PgResult rows = connection.exec("select to_char(max(data_start), 'DD.MM.YYYY HH24:MI:SS.US') from log_kalvora_preluare");
    return rows.isNull(0, 0) ? QString() : QString::fromLatin1(rows.value(0, 0));
}

QString OrderFetch::shortened(const QString &text)
{
    constexpr qsizetype shown = 500;
    if (text.size() <= shown)
        return text;
    return text.left(shown) + QStringLiteral("... (raspuns scurtat, %1 caractere in total)").arg(text.size());
}

QString OrderFetch::overfullSecondWarning(qint64 second)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(second, LocalTimeToUnix::workstationZone());
    return QStringLiteral("- In secunda %2 (%3) serviciul are cel putin %1 comenzi confirmate, cat incape intr-o "
                          "pagina: daca are mai multe, doar primele %1 au putut fi preluate, pe celelalte serviciul "
                          "nu le poate pagina.")
        .arg(QString::number(pageSize), at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QString::number(second));
}

// The orders this fetch added to the log, and those of them logged with a note of the log
// function (an implausible or unreadable time): the operator hears of them now, not when
// importing.
void OrderFetch::addWhatTheLogGained(FetchResult &result, const QByteArray &fetchStarted, const QString &endedBy,
                                     CompanyWorkLock &lock, bool releaseLock)
{
    // One read of the new rows (found through the index on data_log) gives both: their count on
    // every row, and the first of them that carry a note; a row with a null id when none does.
    constexpr int listed = 10;
    // The same statement keeps the fetch in the fetch history, and a fetch that took the work lock
    // gives it back in the same round trip.
    // The orders it found changed or cancelled come with it too.
    const PgConnection::Read summary{
        "with noi as materialized (select id_doc, err_la_import from log_kalvora where data_log >= $1::timestamp), "
        "schimbate as materialized (" + changedSinceSql + "), "
        "istoric as (insert into log_kalvora_preluare (data_start, pagini, comenzi_preluate, comenzi_noi, eroare) "
        "select $1::timestamp, $3::integer, $4::integer, count(*), $5 from noi) "
        "select (select count(*) from noi), n.id_doc, n.err_la_import, " + changedIdsSql + " from (select) unu "
        "left join lateral (select id_doc, err_la_import from noi where starts_with(err_la_import, $2) "
        "order by id_doc limit " + QByteArray::number(listed + 1) + ") n on true",
        {PgParam::from(QString::fromLatin1(fetchStarted), FieldType::LongText),
         PgParam::from(fetchNotePrefix, FieldType::LongText), PgParam::from(result.pages, FieldType::Int32),
         PgParam::from(result.ordersFetched, FieldType::Int32),
         PgParam::from(endedBy.isEmpty() ? QVariant() : QVariant(endedBy), FieldType::LongText)}};
    const PgResult rows = releaseLock ? lock.releaseAfter(summary) : connection().exec(summary.sql, summary.params);
    result.ordersNew = QByteArray(rows.value(0, 0)).toInt();
    result.changed = idsFromArrayText(rows.value(0, 3));
    result.cancelled = idsFromArrayText(rows.value(0, 4));
    result.afterImport = idsFromArrayText(rows.value(0, 5));
    const int noted = rows.isNull(0, 1) ? 0 : rows.rows();
    for (int row = 0; row < std::min(noted, listed); ++row)
        result.warnings += QStringLiteral("- Comanda %1: %2").arg(QString::fromUtf8(rows.value(row, 1)),
                                                                 QString::fromUtf8(rows.value(row, 2)).mid(fetchNotePrefix.size()));
    if (noted > listed)
        result.warnings += QStringLiteral("- ... si alte comenzi cu observatii in coloana errLaImport.");
}

// After a full page the next one starts at the latest confirmation time now logged, that second
// included: orders confirmed in the same second as the last one on the page may not have fitted
// on it, and asking for them again costs only their being logged once more. Only when the page
// brought nothing later than its own start does the next page start a second on; that keeps
// every fetch moving.
//
// The latest time is converted like the first page's start, as its earliest instant. In the hour
// that repeats when daylight saving ends, the log's latest local time can belong to the first
// pass of that hour while the page already reached into the second; its earliest instant never
// lies after the page's last order, so nothing is skipped, though such a page may only move the
// start on by a second.
qint64 OrderFetch::nextPageStart(qint64 pageStart, const LocalDateTime &latest)
{
    if (!latest.isValid())
        return pageStart + 1;   // the log was emptied meanwhile: just keep moving
    const qint64 latestSeconds = LocalTimeToUnix::seconds(latest, LocalTimeToUnix::workstationZone());
    return latestSeconds > pageStart ? latestSeconds : pageStart + 1;
}

// A re-check walks through seconds the log reached long ago: the log's latest confirmation would
// skip them, so the page's own latest one sets where the next page starts, that second included,
// as after a page of the fetch.
qint64 OrderFetch::pageLatest(qint64 pageStart, const OrderPage &page)
{
    double latest = -std::numeric_limits<double>::infinity();
    for (const double confirmed : page.confirmedSeconds())
        if (std::isfinite(confirmed))
            latest = std::max(latest, confirmed);
    const qint64 second = std::isfinite(latest) ? qint64(std::floor(latest)) : pageStart;
    return second > pageStart ? second : pageStart + 1;
}

int OrderFetch::recheckDaysFrom(const PgResult &rows)
{
    const int col = PQfnumber(rows.get(), "reverificare_zile");
    if (col < 0)
        throw AppError(QStringLiteral("Tabela config_kalvora nu are coloana reverificare_zile."));
    if (rows.rows() == 0 || rows.isNull(0, col))
        throw AppError(QStringLiteral("Nu aveti configurata tabela config_kalvora."));
    return QByteArray(rows.value(0, col)).toInt();
}

RecheckResult OrderFetch::recheckRecent(PgQuery &dsConfigKalvora, CompanyWorkLock *held, const QString &emitent)
{
    const std::vector<PgConnection::Read> reads{{SqlText::parse(dsConfigKalvora.sql()).positional, {}},
                                                {fetchStartSql, {}}};
    std::optional<CompanyWorkLock> own;
    const std::vector<PgResult> results = readsUnderLock(reads, held, own);
    const ServiceConfig config = configFrom(results[0]);
    const int days = recheckDaysFrom(results[0]);
    return recheckLocked(*held, own.has_value(), QByteArray(results[1].value(0, 0)), days, emitent, config.baseUrl,
                         config.token);
}

RecheckResult OrderFetch::recheckLocked(CompanyWorkLock &lock, bool ownLock, const QByteArray &started, int days,
                                        const QString &emitent, const QString &baseUrl, const QString &token)
{
    const QTimeZone zone = LocalTimeToUnix::workstationZone();
    const QDateTime now = QDateTime::currentDateTimeUtc().toTimeZone(zone);
    const qint64 start = LocalTimeToUnix::seconds(LocalDateTime(now.date(), now.time()).addDays(-days), zone);

    RecheckResult result;
    result.days = days;
    FetchResult pages;
    const auto took = [&] {
        result.pages = pages.pages;
        result.ordersSeen = pages.ordersFetched;
        result.warnings = pages.warnings;
        result.keptAside = pages.keptAside;
        result.stopped = pages.stopped;
    };
    // One that failed is kept too, with its error: the changes of the pages it logged are findings
    // all the same. Its own failure to be kept must not hide the error that stopped it.
    const auto recordFailed = [&](const QString &error) {
        took();
        try {
            recordRecheck(result, started, emitent, error, lock, ownLock);
        } catch (const AppError &) {
        }
    };
    try {
        fetchPages(start, baseUrl, token, pages, lock, NextPage::FromPage);
    } catch (const StoppedBetweenPages &) {
        pages.stopped = true;
    } catch (const HttpClient::Stopped &) {
        pages.stopped = true;
    } catch (const DbError &e) {
        if (!e.stoppedOnRequest()) {
            recordFailed(e.message());
            throw;
        }
        pages.stopped = true;
    } catch (const AppError &e) {
        recordFailed(e.message());
        throw;
    }
    took();
    const PgResult rows = recordRecheck(result, started, emitent, result.stopped ? recheckStoppedText : QString(), lock, ownLock);
    result.changed = idsFromArrayText(rows.value(0, 0));
    result.cancelled = idsFromArrayText(rows.value(0, 1));
    result.afterImport = idsFromArrayText(rows.value(0, 2));
    return result;
}

// The versions made since the re-check began are its findings; the statement that reads them keeps
// the re-check in its history, and a re-check that took the work lock gives it back in the same
// round trip.
PgResult OrderFetch::recordRecheck(const RecheckResult &result, const QByteArray &started, const QString &emitent,
                                   const QString &endedBy, CompanyWorkLock &lock, bool releaseLock)
{
    const PgConnection::Read record{
        "with schimbate as materialized (" + changedSinceSql + "), "
        "istoric as (insert into log_kalvora_reverificare (data_start, emitent, zile, pagini, comenzi_vazute, "
        "modificate, anulate, eroare) select $1::timestamp, $2, $3::integer, $4::integer, $5::integer, "
        "count(*) filter (where not anulata), count(*) filter (where anulata), $6 from schimbate) "
        "select " + changedIdsSql,
        {PgParam::from(QString::fromLatin1(started), FieldType::LongText),
         PgParam::from(emitent.isEmpty() ? QVariant() : QVariant(emitent), FieldType::LongText),
         PgParam::from(result.days, FieldType::Int32), PgParam::from(result.pages, FieldType::Int32),
         PgParam::from(result.ordersSeen, FieldType::Int32),
         PgParam::from(endedBy.isEmpty() ? QVariant() : QVariant(ShortText::of(endedBy)), FieldType::LongText)}};
    return releaseLock ? lock.releaseAfter(record) : connection().exec(record.sql, record.params);
}
