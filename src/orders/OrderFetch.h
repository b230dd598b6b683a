#pragma once

#include "FetchResult.h"
#include "RecheckResult.h"
#include "LocalDateTime.h"
#include "PgFunctionCall.h"
#include "PgQuery.h"
#include "HttpClient.h"
#include "HttpResponse.h"

#include <QString>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class CompanyWorkLock;
class OrderPage;

// The fetch of new orders: asks the order service for every order confirmed since the last
// fetch, page by page, and hands every page to the ERP database for logging. It shows nothing;
// what it did comes back as a FetchResult, a failure as AppError, and the pages logged before a
// failure stay logged.
class OrderFetch
{
public:
    // A page holds at most this many orders; a full one means more may be waiting.
    static constexpr int pageSize = 100;
    // How far back the first fetch into an empty order log reaches.
    static constexpr int daysBackOnEmptyLog = 30;

    struct ServiceConfig
    {
        QString baseUrl;
        QString token;
    };

    explicit OrderFetch(PgConnection *conKyv);

    // Posts the getOrders requests; the request is built afresh for every page.
    HttpClient RESTClient1;
    // The status and body of the last answer.
    HttpResponse RESTResponse1;
    // Logs one page: "SELECT o_kalvora_log_ins(:pjson)", out pnrcmdins = orders on the page.
    PgFunctionCall o_kalvora_log_ins;
    // The latest plausible confirmation time in the order log; null while the log is empty.
    PgQuery dsDataConfirmareMax;

    // Sets up a configuration query ("select * from config_kalvora ;").
    static void configureConfigQuery(PgQuery &dsConfigKalvora);

    // Where the next fetch starts, in Unix seconds: the latest logged confirmation itself, so
    // that orders confirmed later in that same second are not missed; with an empty log, the
    // same clock time 30 calendar days ago.
    qint64 startSeconds();

    // The fetch of new orders as the operator and the sync run it: under the company's work lock
    // (CompanyWorkLock::Busy when another fetch or walk of the company runs), the configuration
    // read afresh with dsConfigKalvora's statement (its first row used), from startSeconds(), every
    // page. Throws AppError; the
    // pages logged before a failure stay logged. A caller that holds the lock already (a run that
    // fetches and then imports) passes it.
    FetchResult fetchNew(PgQuery &dsConfigKalvora, CompanyWorkLock *held = nullptr);

    // The re-check of recent orders: asks the service again, with the same request and paging as
    // the fetch and under the same work lock, for every order confirmed in the last
    // config_kalvora.reverificare_zile days (the configuration read afresh with dsConfigKalvora's
    // statement), and says which of them changed or were cancelled since they were logged. An
    // order sent again unchanged writes nothing; the re-check keeps no fetch history. Throws
    // AppError; the pages logged before a failure stay logged. onPage, stopRequested and
    // onWaiting serve it as they serve the fetch. Every re-check, finished, stopped or failed, is
    // kept in log_kalvora_reverificare with emitent, the user it runs for (null when empty).
    RecheckResult recheckRecent(PgQuery &dsConfigKalvora, CompanyWorkLock *held = nullptr,
                                const QString &emitent = QString());

    // Fetches every page from `start` on, under the company's work lock. Throws AppError; the
    // pages logged before stay logged.
    FetchResult fetchFrom(qint64 start, const QString &baseUrl, const QString &token);

    // Called after each logged page with what the fetch has done so far.
    std::function<void(const FetchResult &soFar)> onPage;
    // Asked before each page; true ends the fetch there, with what it logged kept (a result with
    // `stopped`). A stop that reaches the page's logging while it runs ends it the same way, the
    // page not logged.
    std::function<bool()> stopRequested;
    // Called about four times a second while a page is awaited from the service: the page's
    // number and how long it has been awaited. A stop asked meanwhile aborts the request: the
    // fetch ends with the pages logged before it.
    std::function<void(int page, qint64 waitedMs)> onWaiting;

    // Reads the latest confirmation time afresh; an invalid value while the order log is empty.
    LocalDateTime latestConfirmation();

    // When the latest fetch kept in the fetch history started, whoever ran it, as dd.MM.yyyy
    // hh:mm:ss.uuuuuu (to the microsecond: an order logged just before it is no new one); empty
    // before the first fetch. The orders logged since are the ones it brought.
    static QString lastFetchStart(PgConnection &connection);

    // The getOrders parameters, character for character as the service reads them.
    static QString parametersText(const QString &dateConfirmedFrom);

private:
    // What logging a page told: the orders it counts, and the latest confirmation the log holds
    // now, read only when another page follows.
    struct LoggedPage
    {
        int orders = 0;
        PgResult latest;
    };

    PgConnection &connection() const;
    std::vector<PgResult> readsUnderLock(const std::vector<PgConnection::Read> &reads, CompanyWorkLock *&held,
                                         std::optional<CompanyWorkLock> &own);
    static ServiceConfig configFrom(const PgResult &rows);
    PgConnection::Read latestRead() const;
    static LocalDateTime latestFrom(const PgResult &rows);
    static LocalDateTime latestFrom(std::string_view text);
    static qint64 startFrom(LocalDateTime latest);
    // ownLock: the fetch took the lock itself and gives it back with its last statement.
    FetchResult fetchLocked(CompanyWorkLock &lock, bool ownLock, const QByteArray &fetchStarted, qint64 start,
                            const QString &baseUrl, const QString &token);
    // How the page after a full one starts: from the latest confirmation the whole log holds (the
    // fetch of new orders), or from the latest one on the page itself (a re-check, which walks
    // through orders logged long before).
    enum class NextPage { FromLog, FromPage };
    void fetchPages(qint64 pageStart, const QString &baseUrl, const QString &token, FetchResult &result,
                    CompanyWorkLock &lock, NextPage next = NextPage::FromLog);
    RecheckResult recheckLocked(CompanyWorkLock &lock, bool ownLock, const QByteArray &started, int days,
                                const QString &emitent, const QString &baseUrl, const QString &token);
    PgResult recordRecheck(const RecheckResult &result, const QByteArray &started, const QString &emitent,
                           const QString &endedBy, CompanyWorkLock &lock, bool releaseLock);
    static int recheckDaysFrom(const PgResult &rows);
    static qint64 pageLatest(qint64 pageStart, const OrderPage &page);
    LoggedPage logPage(const OrderPage &page, FetchResult &result);
    static PgConnection::Read keepAsideStatement(const OrderPage &page);
    static void keptAside(const OrderPage &page, const PgResult &kept, FetchResult &result);
    void recordFailedFetch(const QByteArray &fetchStarted, const FetchResult &result, const QString &error,
                           CompanyWorkLock &lock, bool releaseLock);
    static qint64 nextPageStart(qint64 pageStart, const LocalDateTime &latest);
    static QString shortened(const QString &text);
    static QString overfullSecondWarning(qint64 second);
    void addWhatTheLogGained(FetchResult &result, const QByteArray &fetchStarted, const QString &endedBy,
                             CompanyWorkLock &lock, bool releaseLock);
};
