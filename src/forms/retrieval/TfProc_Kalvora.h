#pragma once

#include "OrderFetch.h"

#include <QObject>
#include <QString>

#include <chrono>

// The retrieval form: the fetch of new orders as the import screen runs it, ending with the
// closing message. It is created at start-up and never shown, so it is no window; the work
// itself is the order library's OrderFetch.
class TfProc_Kalvora : public QObject
{
    Q_OBJECT
public:
    explicit TfProc_Kalvora(QObject *parent = nullptr);

    OrderFetch fetch;
    // The fetch's components under the names the rest of the program knows them by.
    HttpClient &RESTClient1 = fetch.RESTClient1;
    HttpResponse &RESTResponse1 = fetch.RESTResponse1;
    PgFunctionCall &o_kalvora_log_ins = fetch.o_kalvora_log_ins;
    PgQuery &dsDataConfirmareMax = fetch.dsDataConfirmareMax;

    // Fetches every page from pDataConfirmare (Unix seconds in decimal) on, posting to pBaseUrl
    // with pToken as "X-KVToken"; shows "Sfarsit preluare comenzi" after the last page, with
    // what the operator should know beneath. Any failure ends it with AppError; the pages logged
    // before the failure stay logged.
    void getOrders(const QString &pDataConfirmare, const QString &pBaseUrl, const QString &pToken);

    static void showClosingMessage(const FetchResult &result);

    // Connect and read time-outs of the requests; 30 s each unless a test shortens them.
    void setHttpTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read);

    static constexpr int pageSize = OrderFetch::pageSize;

    // The closing message of a fetch that ended normally: the new orders, the logged ones the
    // shop changed or cancelled since (at most ten of each named), what was kept aside, warnings.
    static QString closingMessage(const FetchResult &result);
    // The closing message of a re-check of recent orders: the days and orders asked again, the
    // orders changed and cancelled, or that none was, and the rest as the fetch says it.
    static QString recheckClosingMessage(const RecheckResult &result);
    static void showRecheckClosingMessage(const RecheckResult &result);

private:
    // The pages of getOrders, under the company's work lock, without the closing message.
    FetchResult fetchPages(const QString &pDataConfirmare, const QString &pBaseUrl, const QString &pToken);
};

extern TfProc_Kalvora *fProc_Kalvora;
