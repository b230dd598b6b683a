#pragma once

#include "CompaniesSync.h"
#include "SyncExitCode.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// What wkalvora-sync prints for a run over many companies: every line of a company's own output
// (SyncReport) begins with the company's name; a line per company as it ends; a summary of the
// run; or one JSON object holding each company's object as a run for it alone would print it.
//
// JSON keys: exit_code, round, stopped, companies_served, companies_busy, companies_failed,
// orders_fetched, orders_new, imported, failed, elapsed_ms, directory_errors [text], companies
// [{company, status ("servita", "ocupata", "esuata", "oprita"), elapsed_ms, and the keys of
// SyncReport's object, or exit_code and error}].
class CompaniesReport
{
public:
    // "ACME: <line>".
    static QString prefixed(const QString &company, const QString &line);
    // The company's line as its service ends: what it did, or why it was not served.
    static QString companyLine(const CompaniesSync::CompanyOutcome &outcome);
    // The company's own code, as a run for it alone would end.
    static SyncExitCode exitCodeOf(const CompaniesSync::CompanyOutcome &outcome);
    // The run's code: stopped; else a company that could not be served (or a directory that failed
    // under a job); else a company that found something new; else busy when no company was served
    // and one was busy; else done.
    static SyncExitCode exitCodeOf(const CompaniesSync::Result &result);
    static QString summary(const CompaniesSync::Result &result);
    static QByteArray json(const CompaniesSync::Result &result, SyncExitCode code);

    // How many companies the summary names under a count; the JSON names them all.
    static constexpr int namedInSummary = 20;

private:
    struct Totals
    {
        int served = 0;
        int busy = 0;
        int failed = 0;
        int fetched = 0;
        int fresh = 0;
        int imported = 0;
        int failedOrders = 0;
    };
    static Totals totals(const CompaniesSync::Result &result);
    static QString companyName(const QString &company);
};
