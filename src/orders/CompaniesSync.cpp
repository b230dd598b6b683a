#include "CompaniesSync.h"

#include "CompanyWorkLock.h"
#include "ErpSession.h"

#include <QElapsedTimer>
#include <QThread>

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

CompaniesSync::CompanyOutcome CompaniesSync::serve(const QString &company, const Options &options,
                                                   const std::function<bool()> &stopRequested,
                                                   const std::function<void(const OrderSync::OrderOutcome &)> &onOrder)
{
    QElapsedTimer timer;
    timer.start();
    CompanyOutcome outcome;
    outcome.company = company;
    try {
        ErpSession session;
        PgQuery dsKyvMobil(&session.conKyvMob, QStringLiteral("dsKyvMobil"));
        ErpSession::configureCompanyLookup(dsKyvMobil);
        session.login(dsKyvMobil, company, options.user, options.password, options.applicationTitle);
        session.conKyvMob.disconnectNow();

        OrderSync sync(&session.conKyv);
        sync.stopRequested = stopRequested;
        sync.recheck = options.recheck;
        sync.onOrder = onOrder;
        outcome.result = sync.run(options.days, options.fetchOnly, session.glUser);
        outcome.ending = outcome.result.stopped ? CompanyRoster::Ending::Stopped : CompanyRoster::Ending::Served;
    } catch (const CompanyWorkLock::Busy &e) {
        outcome.ending = CompanyRoster::Ending::Busy;
        outcome.error = e.message();
    } catch (const AppError &e) {
        outcome.ending = CompanyRoster::Ending::Failed;
        outcome.error = e.message();
    } catch (const std::exception &e) {
        // Whatever one company met (memory, a library's fault) is that company's failure.
        outcome.ending = CompanyRoster::Ending::Failed;
        outcome.error = QString::fromLocal8Bit(e.what());
    }
    outcome.elapsedMs = timer.elapsed();
    return outcome;
}

void CompaniesSync::runJob(const Options &options, int job, qint64 round, Result &result)
{
    CompanyRoster roster(options.companies, QStringLiteral("%1/%2").arg(options.run).arg(job));
    try {
        while (!shouldStop()) {
            const std::optional<CompanyRoster::Claim> claim = roster.claimNext(round);
            if (!claim)
                break;
            const CompanyOutcome outcome =
                serve(claim->company, options, stopRequested, [this, &claim](const OrderSync::OrderOutcome &order) {
                    const std::lock_guard<std::mutex> lock(m_report);
                    if (onOrder)
                        onOrder(claim->company, order);
                });
            {
                const std::lock_guard<std::mutex> lock(m_report);
                result.companies.append(outcome);
                if (onCompany)
                    onCompany(outcome);
            }
            const OrderSync::Result &done = outcome.result;
            roster.finish(*claim, round, outcome.ending, done.fetch.ordersFetched, done.imported, done.failed,
                          outcome.error);
        }
    } catch (const AppError &e) {
        const std::lock_guard<std::mutex> lock(m_report);
        result.directoryErrors.append(e.message());
    }
}

CompaniesSync::Result CompaniesSync::run(const Options &options)
{
    QElapsedTimer timer;
    timer.start();
    Result result;
    {
        CompanyRoster roster(options.companies, options.run);
        result.round = roster.currentRound();
    }
    const int jobs = qBound(1, options.jobs, maxJobs);
    if (jobs == 1) {
        runJob(options, 1, result.round, result);
    } else {
        std::vector<std::unique_ptr<QThread>> threads;
        for (int job = 1; job <= jobs; ++job) {
            threads.emplace_back(QThread::create([this, &options, job, &result] { runJob(options, job, result.round, result); }));
            threads.back()->start();
        }
        for (const std::unique_ptr<QThread> &thread : threads)
            thread->wait();
    }
    result.stopped = shouldStop();
    result.elapsedMs = timer.elapsed();
    return result;
}
