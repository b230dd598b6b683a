#pragma once

#include "orders/FailureClass.h"
#include "orders/FetchResult.h"
#include "orders/OrderFetch.h"
#include "orders/OrderImport.h"
#include "platform/AppError.h"
#include "platform/db/PgQuery.h"

#include <QList>
#include <QString>

#include <functional>

// One unattended run for a company: the fetch of new orders exactly as the import screen runs
// it, then the import of every logged order of the last days that has no ERP document yet, all
// under the company's work lock. It shows nothing; it reports each order as it is done and
// returns what it did. Failures that keep it from going on are raised as AppError
// (CompanyWorkLock::Busy when another fetch or import of the company runs).
class OrderSync
{
public:
    // How far back the import reaches by default, as the import screen's start date.
    static constexpr int defaultDays = 10;

    struct OrderOutcome
    {
        qint64 idDoc = 0;
        bool imported = false;
        QString document;   // "tip nr" of the document made, when imported
        QString error;      // the text stored with the order, when it failed
        FailureClass failureClass = FailureClass::NeedsAttention;   // when it failed
        // It failed for the first time, or for another reason than before, or a transient failure
        // used its last try: something the operator has not been told of by an earlier run.
        bool newFailure = false;
    };

    struct Result
    {
        FetchResult fetch;
        int imported = 0;
        int failed = 0;
        int alreadyImported = 0;
        // Of the failed orders, by class.
        int failedWaitingForMapping = 0;
        int failedNeedingAttention = 0;
        int failedTransient = 0;
        int newFailures = 0;
        // Not tried in this run: they failed before and nothing has changed for them since.
        int skippedWaitingForMapping = 0;
        int skippedNeedingAttention = 0;
        QList<OrderOutcome> orders;   // imported or failed, in the order they were done
        bool stopped = false;
        qint64 elapsedMs = 0;
    };

    explicit OrderSync(PgConnection *conKyv);

    OrderFetch fetch;
    OrderImport import;
    PgQuery dsConfigKalvora;

    // Asked between two pages and between two orders; true ends the run there, with what was
    // done kept.
    std::function<bool()> stopRequested;
    // After each order imported or failed.
    std::function<void(const OrderOutcome &)> onOrder;

    // Fetches, then (unless fetchOnly) imports the orders confirmed from `days` days ago to today
    // on behalf of emitent.
    Result run(int days, bool fetchOnly, const QString &emitent);

    // The logged orders confirmed from `days` days ago to today, by id; those with a document too.
    QList<qint64> ordersOfLastDays(int days);

private:
    // Leaves the fetch between two pages. An AppError, so that the fetch keeps it in its history
    // like any fetch that ended early, with its pages.
    class StoppedBetweenPages : public AppError
    {
    public:
        StoppedBetweenPages() : AppError(QStringLiteral("Preluare oprita la cerere.")) {}
    };

    PgConnection *m_connection;

    bool shouldStop() const { return stopRequested && stopRequested(); }
    void fetchNew(Result &result);
    void importWindow(Result &result, int days, const QString &emitent);
};
