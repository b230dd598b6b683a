/*
 * Turns the outcome of one round over several companies into lines and a summary for people, a
 * JSON object for programs, and an exit code. Each company is read through its ending: Served and
 * Stopped are reported from the run's OrderSync::Result, while Busy and Failed are reported from
 * the error text. totals gathers the counts that summary and json show, and the round's exit code
 * comes from those totals together with each company's own code.
 */
#include "CompaniesReport.h"

#include "SyncReport.h"

#include <QJsonArray>
#include <QJsonDocument>

using Ending = CompanyRoster::Ending;

// Every company name shown passes through here, so the lines, the summary and the JSON all show it
// in the same form.
QString CompaniesReport::companyName(const QString &company)
{
    // A name from the directory: one line, of a name's length.
    return SyncReport::oneLine(company, 200);
}

QString CompaniesReport::prefixed(const QString &company, const QString &line)
{
    return companyName(company) + QStringLiteral(": ") + line;
}

QString CompaniesReport::companyLine(const CompaniesSync::CompanyOutcome &outcome)
{
    // Milliseconds become seconds with one decimal: 1234 ms gives "1.2".
    const QString seconds = QString::number(double(outcome.elapsedMs) / 1000.0, 'f', 1);
    const OrderSync::Result &r = outcome.result;
    // Served and Stopped share one line that differs only in its first word. Failed, like any
    // ending not listed, falls through to the failure line after the switch.
    switch (outcome.ending) {
    case Ending::Served:
    case Ending::Stopped:
        return prefixed(outcome.company,
                        QStringLiteral("%1: preluate %2 (noi %3), modificate %4, anulate %5, importate %6, esuate %7, %8 s")
                            .arg(outcome.ending == Ending::Served ? QStringLiteral("servita") : QStringLiteral("oprita la cerere"))
                            .arg(r.fetch.ordersFetched)
                            .arg(r.fetch.ordersNew)
                            .arg(r.changed.size())
                            .arg(r.cancelled.size())
                            .arg(r.imported)
                            .arg(r.failed)
                            .arg(seconds));
    case Ending::Busy:
        return prefixed(outcome.company, QStringLiteral("ocupata, sarita: %1").arg(SyncReport::errorLine(outcome.error)));
    case Ending::Failed:
        break;
    }
    return prefixed(outcome.company, QStringLiteral("esuata: %1").arg(SyncReport::errorLine(outcome.error)));
}

SyncExitCode CompaniesReport::exitCodeOf(const CompaniesSync::CompanyOutcome &outcome)
{
    // A served or stopped company takes its code from its own run's result. A busy one gives
    // CompanyBusy, and a failed one gives CouldNotRun.
    switch (outcome.ending) {
    case Ending::Served:
    case Ending::Stopped:
        return SyncReport::exitCodeOf(outcome.result);
    case Ending::Busy:
        return SyncExitCode::CompanyBusy;
    case Ending::Failed:
        break;
    }
    return SyncExitCode::CouldNotRun;
}

CompaniesReport::Totals CompaniesReport::totals(const CompaniesSync::Result &result)
{
    Totals t;
    // Each company counts in exactly one of served, busy or failed, while the order counts are
    // summed from every company's result, whatever its ending.
    for (const CompaniesSync::CompanyOutcome &outcome : result.companies) {
        switch (outcome.ending) {
        case Ending::Served:
        case Ending::Stopped:
            ++t.served;
            break;
        case Ending::Busy:
            ++t.busy;
            break;
        case Ending::Failed:
            ++t.failed;
            break;
        }
        t.fetched += outcome.result.fetch.ordersFetched;
        t.fresh += outcome.result.fetch.ordersNew;
        t.imported += outcome.result.imported;
        t.failedOrders += outcome.result.failed;
    }
    return t;
}

SyncExitCode CompaniesReport::exitCodeOf(const CompaniesSync::Result &result)
{
    // The checks run in order of priority: a stop, then any failed company or directory error,
    // then any company with something new, then busy companies when none was served. For example,
    // two companies served with nothing new and one busy give Done, while none served and one busy
    // give CompanyBusy.
    if (result.stopped)
        return SyncExitCode::Stopped;
    const Totals t = totals(result);
    if (t.failed > 0 || !result.directoryErrors.isEmpty())
        return SyncExitCode::CouldNotRun;
    for (const CompaniesSync::CompanyOutcome &outcome : result.companies)
        if (exitCodeOf(outcome) == SyncExitCode::SomethingNew)
            return SyncExitCode::SomethingNew;
    if (t.served == 0 && t.busy > 0)
        return SyncExitCode::CompanyBusy;
    return SyncExitCode::Done;
}

QString CompaniesReport::summary(const CompaniesSync::Result &result)
{
    const Totals t = totals(result);
    QString text;
    if (result.stopped)
        text += QStringLiteral("Oprit la cerere (semnal); ce s-a facut pana aici ramane.\n");
    // Lists the companies of one ending, at most namedInSummary of them, then adds a single line
    // pointing to the JSON and stops. Were the limit 5 with 7 busy companies, it would show 5
    // names and that line.
    const auto named = [&result, &text](Ending ending) {
        int shown = 0;
        for (const CompaniesSync::CompanyOutcome &outcome : result.companies) {
            if (outcome.ending != ending)
                continue;
            if (++shown > namedInSummary) {
                text += QStringLiteral("  ... si altele (toate in --json)\n");
                return;
            }
            text += QStringLiteral("  ") + companyName(outcome.company) + u'\n';
        }
    };
    text += QStringLiteral("Runda: %1\nCompanii servite: %2\n").arg(result.round).arg(t.served);
    text += QStringLiteral("Companii ocupate (sarite): %1\n").arg(t.busy);
    named(Ending::Busy);
    text += QStringLiteral("Companii esuate: %1\n").arg(t.failed);
    named(Ending::Failed);
    text += QStringLiteral("Comenzi preluate: %1\nNoi in jurnal: %2\nImportate: %3\nEsuate: %4\n")
                .arg(t.fetched)
                .arg(t.fresh)
                .arg(t.imported)
                .arg(t.failedOrders);
    for (const QString &error : result.directoryErrors)
        text += QStringLiteral("Directorul de companii: %1\n").arg(SyncReport::errorLine(error));
    text += QStringLiteral("Durata: %1 s\n").arg(QString::number(double(result.elapsedMs) / 1000.0, 'f', 1));
    return text;
}

QByteArray CompaniesReport::json(const CompaniesSync::Result &result, SyncExitCode code)
{
    QJsonArray companies;
    for (const CompaniesSync::CompanyOutcome &outcome : result.companies) {
        const SyncExitCode own = exitCodeOf(outcome);
        // A company with an error text gets the error object, and any other company gets the
        // object built from its result. Both carry the company's own exit code, and the three keys
        // inserted next replace any of the same name.
        QJsonObject company = outcome.error.isEmpty() ? SyncReport::jsonObject(outcome.result, own)
                                                      : SyncReport::errorObject(outcome.error, own);
        company.insert(QStringLiteral("company"), companyName(outcome.company));
        company.insert(QStringLiteral("status"), CompanyRoster::endingText(outcome.ending));
        company.insert(QStringLiteral("elapsed_ms"), outcome.elapsedMs);
        companies.append(company);
    }
    QJsonArray directoryErrors;
    for (const QString &error : result.directoryErrors)
        directoryErrors.append(SyncReport::errorLine(error));
    const Totals t = totals(result);
    // The round's code is the one passed in, not worked out here, so it shows whatever the caller
    // returns.
    const QJsonObject object{{QStringLiteral("exit_code"), int(code)},
                             {QStringLiteral("round"), result.round},
                             {QStringLiteral("stopped"), result.stopped},
                             {QStringLiteral("companies_served"), t.served},
                             {QStringLiteral("companies_busy"), t.busy},
                             {QStringLiteral("companies_failed"), t.failed},
                             {QStringLiteral("orders_fetched"), t.fetched},
                             {QStringLiteral("orders_new"), t.fresh},
                             {QStringLiteral("imported"), t.imported},
                             {QStringLiteral("failed"), t.failedOrders},
                             {QStringLiteral("elapsed_ms"), result.elapsedMs},
                             {QStringLiteral("directory_errors"), directoryErrors},
                             {QStringLiteral("companies"), companies}};
    // A trailing newline ends each round's compact object, so consecutive rounds come out one per
    // line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
