#include "TfProc_Kalvora.h"

#include "TdmCon.h"
#include "AppError.h"
#include "Dialogs.h"

#include <algorithm>

TfProc_Kalvora *fProc_Kalvora = nullptr;

TfProc_Kalvora::TfProc_Kalvora(QObject *parent)
    : QObject(parent), fetch(dmCon ? &dmCon->conKyv : nullptr)
{
    setObjectName(QStringLiteral("fProc_Kalvora"));
}

void TfProc_Kalvora::setHttpTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read)
{
    RESTClient1.setConnectTimeout(connect);
    RESTClient1.setReadTimeout(read);
}

void TfProc_Kalvora::getOrders(const QString &pDataConfirmare, const QString &pBaseUrl, const QString &pToken)
{
    showClosingMessage(fetchPages(pDataConfirmare, pBaseUrl, pToken));
}

FetchResult TfProc_Kalvora::fetchPages(const QString &pDataConfirmare, const QString &pBaseUrl, const QString &pToken)
{
    bool isNumber = false;
    const qint64 start = pDataConfirmare.toLongLong(&isNumber);
    if (!isNumber)
        throw AppError(QStringLiteral("(getOrders) Data de inceput nu este un numar de secunde: \"%1\".")
                           .arg(pDataConfirmare));
    // The fetch's session is released before the message waits for the operator.
    return fetch.fetchFrom(start, pBaseUrl, pToken);
}

void TfProc_Kalvora::showClosingMessage(const FetchResult &result)
{
    Dialogs::showMessage(closingMessage(result));
}

// The closing words stay the first line; what the fetch brought stands beneath.
QString TfProc_Kalvora::closingMessage(const FetchResult &result)
{
    // What the operator needs is what arrived; the orders asked again at each page's last second
    // are the service's paging, not news.
    QString closing = QStringLiteral("Sfarsit preluare comenzi\n")
        + (result.stopped ? QStringLiteral("Preluarea a fost oprita la cerere; comenzile primite pana atunci au fost pastrate.\n")
                          : QString())
        + (result.ordersNew > 0 ? QStringLiteral("Comenzi noi: %1.").arg(result.ordersNew) : QStringLiteral("Nicio comanda noua."));
    if (!result.keptAside.isEmpty()) {
        closing += QStringLiteral("\n\nComenzi pastrate deoparte: nu au putut fi preluate asa cum le-a trimis serviciul, "
                                  "celelalte comenzi ale paginii au fost preluate (textul primit este in log_kalvora_respinsa):");
        constexpr int listed = 10;
        for (int i = 0; i < std::min<int>(listed, int(result.keptAside.size())); ++i) {
            const FetchResult::KeptAside &order = result.keptAside[i];
            closing += order.orderId.isEmpty() ? QStringLiteral("\n- %1").arg(order.reason)
                                               : QStringLiteral("\n- Comanda %1: %2").arg(order.orderId, order.reason);
        }
        if (result.keptAside.size() > listed)
            closing += QStringLiteral("\n- ... si inca %1.").arg(result.keptAside.size() - listed);
    }
    if (!result.warnings.isEmpty())
        closing += QStringLiteral("\n\nAtentie:\n") + result.warnings.join(QLatin1Char('\n'));
    return closing;
}
