#pragma once

#include "FailureClass.h"
#include "FetchResult.h"
#include "OrderFetch.h"
#include "OrderImport.h"
#include "AppError.h"
#include "PgQuery.h"

#include <QList>
#include <QString>

#include <functional>

class CompanyWorkLock;

// One unattended run for a company: the fetch of new orders exactly as the import screen runs
// it, the re-check of recent orders when it is due, then the import of every logged order of the
// last days that has no ERP document yet and was not cancelled, all under the company's work lock. It shows nothing; it reports each order as it is done and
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

    // Whether the run re-checks the recent orders: when the latest re-check that ended well (by
    // any program) started config_kalvora.reverificare_interval_minute minutes ago or longer, or
    // none ever did; always; never.
    enum class Recheck { WhenDue, Now, Never };

    struct Result
    {
        FetchResult fetch;
        // The re-check, when this run made one (recheck holds what it did then).
        bool rechecked = false;
        RecheckResult recheck;
        // The re-check failed (the service or the database): its message. The run went on with the
        // import, since a fault of an old page must not keep new orders out; it is due again.
        QString recheckError;
        // When the latest re-check that ended well started, as dd.MM.yyyy hh:mm:ss, read before this
        // run's own; empty when none did or the run did not ask (Recheck::Now, Recheck::Never).
        QString lastRecheck;
        // The orders the fetch and the re-check found changed, and cancelled, each once as it stands
        // last, ascending.
        QList<qint64> changed;
        QList<qint64> cancelled;
        // Of those, the orders whose ERP document was made before the change: flagged, ascending.
        QList<qint64> afterImport;
        // Orders of the import's days the shop cancelled before their import: not tried, in the
        // order of their ids.
        QList<qint64> cancelledSkipped;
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

    // How many runs in a row an order that failed for a transient reason is tried again.
    static constexpr int transientTries = 3;

    OrderFetch fetch;
    OrderImport importer;
    PgQuery dsConfigKalvora;

    // Asked between two pages and between two orders, and while a statement runs (which it then
    // cancels); true ends the run there, with what was done kept.
    std::function<bool()> stopRequested;
    // After each order imported or failed.
    std::function<void(const OrderOutcome &)> onOrder;
    Recheck recheck = Recheck::WhenDue;

    // Fetches, re-checks as `recheck` says (fetchOnly or not), then (unless fetchOnly) imports the orders confirmed from `days` days ago to today
    // on behalf of emitent: those never tried, those a mapping has mended since they failed, and
    // those whose last failures were transient, at most transientTries times in a row.
    Result run(int days, bool fetchOnly, const QString &emitent);

    // The logged orders confirmed from `days` days ago to today without a document, each with how
    // its last attempt ended, and how many of them have a document.
    struct Candidate
    {
        qint64 idDoc = 0;
        bool failedBefore = false;
        FailureClass lastClass = FailureClass::NeedsAttention;
        int transientInARow = 0;
        bool mended = false;   // it waited for a mapping and has an article for every product now
        bool cancelled = false;   // the shop cancelled it: it is not imported
    };
    QList<Candidate> ordersOfLastDays(int days, int *withDocument = nullptr);

private:
    PgConnection *m_connection;

    bool shouldStop() const { return stopRequested && stopRequested(); }
    void importWindow(Result &result, int days, const QString &emitent, CompanyWorkLock &lock);
    static bool recheckDue(const PgResult &rows, Result &result);
    static void gatherChanges(Result &result);
    static bool isDue(const Candidate &candidate, Result &result);
    static void count(Result &result, OrderOutcome &outcome, const Candidate &candidate);
};
