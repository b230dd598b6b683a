#pragma once

#include "CompanyRoster.h"
#include "OrderSync.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

// One unattended run over many companies: each is logged in to as the login dialog does, then
// synced as OrderSync does for one (fetch, re-check when due, import), under its own work lock.
// The companies come from the company directory's rounds (CompanyRoster), shared with every other
// run pointed at the same directory; `jobs` of them are served at once, each job on a thread of
// its own with its own connections. One company's failure (its database, its login, its order
// service) is its outcome and never stops the others.
class CompaniesSync
{
public:
    struct Options
    {
        // The directory's names; empty for every active company of the directory.
        QStringList companies;
        QString user;
        QString password;
        // The application whose right the user needs in each company.
        QString applicationTitle;
        int days = OrderSync::defaultDays;
        bool fetchOnly = false;
        OrderSync::Recheck recheck = OrderSync::Recheck::WhenDue;
        int jobs = 1;
        // Names this run in the directory's history (the machine and the process); each job adds
        // its number.
        QString run;
    };

    static constexpr int maxJobs = 64;

    struct CompanyOutcome
    {
        QString company;
        CompanyRoster::Ending ending = CompanyRoster::Ending::Failed;
        // What the sync did, when it ran (Served, Stopped).
        OrderSync::Result result;
        // Why it was not served (Busy, Failed).
        QString error;
        qint64 elapsedMs = 0;
    };

    struct Result
    {
        qint64 round = 0;
        // In the order they ended.
        QList<CompanyOutcome> companies;
        // A job whose directory failed under it claimed no more; its message, once per job.
        QStringList directoryErrors;
        bool stopped = false;
        qint64 elapsedMs = 0;
    };

    // Asked between two companies and handed to each company's sync; any thread may ask.
    std::function<bool()> stopRequested;
    // After each order imported or failed, and after each company, on the job's thread; never two
    // calls at once.
    std::function<void(const QString &company, const OrderSync::OrderOutcome &)> onOrder;
    std::function<void(const CompanyOutcome &)> onCompany;

    // Serves the round under way (or the next) until no company of it is left to claim, or a stop
    // is asked. Throws AppError when the directory cannot give the round: nothing was served then.
    Result run(const Options &options);

    // Logs in to one company and syncs it; every failure becomes the outcome.
    static CompanyOutcome serve(const QString &company, const Options &options,
                                const std::function<bool()> &stopRequested,
                                const std::function<void(const OrderSync::OrderOutcome &)> &onOrder);

private:
    bool shouldStop() const { return stopRequested && stopRequested(); }
    void runJob(const Options &options, int job, qint64 round, Result &result);

    // Keeps the calls to the caller's reporting, and the result's lists, one job at a time.
    std::mutex m_report;
};
