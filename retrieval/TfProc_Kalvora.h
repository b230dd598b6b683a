#pragma once

#include "platform/db/PgFunctionCall.h"
#include "platform/db/PgQuery.h"
#include "platform/net/HttpClient.h"
#include "platform/net/HttpResponse.h"
#include "orders/LocalDateTime.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>

// The retrieval form: asks the order service for new orders page by page and hands every page
// to the ERP database for logging. It is created at start-up and never shown.
class TfProc_Kalvora : public QWidget
{
    Q_OBJECT
public:
    // A page holds at most this many orders; a full one means more may be waiting.
    static constexpr int pageSize = 100;

    explicit TfProc_Kalvora(QWidget *parent = nullptr);
    ~TfProc_Kalvora() override;

    // Posts the getOrders requests. The request itself (header and form) is built afresh for
    // every page inside getOrders, so it needs no component of its own.
    HttpClient RESTClient1;
    // The status and body of the last answer.
    HttpResponse RESTResponse1;
    // Logs one page: "SELECT o_kalvora_log_ins(:pjson)", out pnrcmdins = orders on the page.
    PgFunctionCall o_kalvora_log_ins;
    // The latest confirmation time in the order log; null while the log is empty.
    PgQuery dsDataConfirmareMax;

    // Fetches every page from pDataConfirmare (Unix seconds in decimal) on, posting to pBaseUrl
    // with pToken as "X-KVToken"; shows "Sfarsit preluare comenzi" after the last page. Any
    // failure ends it with AppError; the pages logged before the failure stay logged.
    void getOrders(const QString &pDataConfirmare, const QString &pBaseUrl, const QString &pToken);

    // Reads the latest confirmation time afresh; an invalid value while the order log is empty.
    LocalDateTime latestConfirmation();

    // Connect and read time-outs of the requests; 30 s each unless a test shortens them.
    void setHttpTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read);

    // The getOrders parameters, character for character as the service reads them.
    static QString parametersText(const QString &dateConfirmedFrom);

private:
    qint64 nextPageStart(qint64 pageStart);
    // A body cut to a length a message box can show.
    static QString shortened(const QString &text);
    static QByteArray serverLocalTime(PgConnection &connection);
    static QString overfullSecondWarning(qint64 second);
    static QStringList notesOfThisFetch(PgConnection &connection, const QByteArray &fetchStarted);
};

extern TfProc_Kalvora *fProc_Kalvora;
