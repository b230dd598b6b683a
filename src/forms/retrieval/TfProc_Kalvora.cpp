#include "TfProc_Kalvora.h"

#include "TdmCon.h"
#include "AppError.h"
#include "CountText.h"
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

namespace {

constexpr int kListed = 10;

// The ids of orders, at most ten of them named.
QString namedIds(const QList<qint64> &ids)
{
    QStringList named;
    for (int i = 0; i < std::min<int>(kListed, int(ids.size())); ++i)
        named << QString::number(ids[i]);
    QString text = named.join(QStringLiteral(", "));
    if (ids.size() > kListed)
        text += QStringLiteral(", ... si inca %1").arg(ids.size() - kListed);
    return text;
}

// The orders the shop changed or cancelled since they were logged, each kind on its line; empty
// when there are none.
QString changedAndCancelled(const QList<qint64> &changed, const QList<qint64> &cancelled)
{
    QStringList lines;
    if (!changed.isEmpty())
        lines << QStringLiteral("%1 in Kalvora: %2.")
                     .arg(CountText::of(changed.size(), QStringLiteral("comanda modificata"), QStringLiteral("comenzi modificate")),
                          namedIds(changed));
    if (!cancelled.isEmpty())
        lines << QStringLiteral("%1 in Kalvora: %2.")
                     .arg(CountText::of(cancelled.size(), QStringLiteral("comanda anulata"), QStringLiteral("comenzi anulate")),
                          namedIds(cancelled));
    return lines.join(QLatin1Char('\n'));
}

// What the operator should hear of besides the counts: the orders kept aside, then the warnings.
QString keptAsideAndWarnings(const QList<FetchResult::KeptAside> &keptAside, const QStringList &warnings)
{
    QString text;
    if (!keptAside.isEmpty()) {
        text += QStringLiteral("\n\nComenzi pastrate deoparte: nu au putut fi preluate asa cum le-a trimis serviciul, "
                               "celelalte comenzi ale paginii au fost preluate (textul primit este in log_kalvora_respinsa):");
        for (int i = 0; i < std::min<int>(kListed, int(keptAside.size())); ++i) {
            const FetchResult::KeptAside &order = keptAside[i];
            text += order.orderId.isEmpty() ? QStringLiteral("\n- %1").arg(order.reason)
                                            : QStringLiteral("\n- Comanda %1: %2").arg(order.orderId, order.reason);
        }
        if (keptAside.size() > kListed)
            text += QStringLiteral("\n- ... si inca %1.").arg(keptAside.size() - kListed);
    }
    if (!warnings.isEmpty())
        text += QStringLiteral("\n\nAtentie:\n") + warnings.join(QLatin1Char('\n'));
    return text;
}

} // namespace

// The closing words stay the first line; what the fetch brought stands beneath.
QString TfProc_Kalvora::closingMessage(const FetchResult &result)
{
    // What the operator needs is what arrived; the orders asked again at each page's last second
    // are the service's paging, not news.
    QString closing = QStringLiteral("Sfarsit preluare comenzi\n")
        + (result.stopped ? QStringLiteral("Preluarea a fost oprita la cerere; comenzile primite pana atunci au fost pastrate.\n")
                          : QString())
        + (result.ordersNew > 0 ? QStringLiteral("Comenzi noi: %1.").arg(result.ordersNew) : QStringLiteral("Nicio comanda noua."));
    const QString changes = changedAndCancelled(result.changed, result.cancelled);
    if (!changes.isEmpty())
        closing += QLatin1Char('\n') + changes;
    return closing + keptAsideAndWarnings(result.keptAside, result.warnings);
}

// A re-check is asked for its changes: it says so also when it found none.
QString TfProc_Kalvora::recheckClosingMessage(const RecheckResult &result)
{
    QString closing = QStringLiteral("Sfarsit reverificare comenzi\n")
        + (result.stopped ? QStringLiteral("Reverificarea a fost oprita la cerere; ce s-a gasit pana atunci a fost pastrat.\n")
                          : QString())
        + QStringLiteral("Reverificate: comenzile confirmate %1, %2 in %3.\n")
              .arg(result.days == 1 ? QStringLiteral("in ultima zi")
                                    : QStringLiteral("in ultimele ") + CountText::of(result.days, QString(), QStringLiteral("zile")),
                   CountText::of(result.ordersSeen, QStringLiteral("comanda primita"), QStringLiteral("comenzi primite")),
                   CountText::of(result.pages, QStringLiteral("pagina"), QStringLiteral("pagini")));
    const QString changes = changedAndCancelled(result.changed, result.cancelled);
    closing += changes.isEmpty() ? QStringLiteral("Nicio comanda modificata sau anulata.") : changes;
    return closing + keptAsideAndWarnings(result.keptAside, result.warnings);
}

void TfProc_Kalvora::showRecheckClosingMessage(const RecheckResult &result)
{
    Dialogs::showMessage(recheckClosingMessage(result));
}
