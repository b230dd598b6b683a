// wkalvora-sync: the fetch, the re-check and the import of new orders for one company or for many, with no
// window, for a scheduler (a systemd timer, the Windows Task Scheduler). See README, "Unattended sync".

#include "CompaniesReport.h"
#include "CompaniesSync.h"
#include "AppError.h"
#include "ApplicationTitle.h"
#include "ShortText.h"
#include "DbLog.h"
#include "SyncExitCode.h"
#include "SyncOptions.h"
#include "SyncReport.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Set by the signal handler, read between two pages and between two orders. The handler does
// nothing else: no allocation, no I/O, nothing that is not safe in a signal handler.
std::atomic<bool> stopAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

#ifdef Q_OS_WIN
// Ctrl+C and Ctrl+Break in the console (or sent by whatever started the program with
// GenerateConsoleCtrlEvent), on a thread of their own. Windows has no SIGTERM to ask with.
BOOL WINAPI askToStop(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // A second one ends the program at once (the default handling); the server rolls back the
    // order being imported.
    return stopAsked.exchange(true, std::memory_order_relaxed) ? FALSE : TRUE;
}
#else
extern "C" void askToStop(int signalNumber)
{
    stopAsked.store(true, std::memory_order_relaxed);
    // A second signal ends the program at once; the server rolls back the order being imported.
    std::signal(signalNumber, SIG_DFL);
}
#endif

void print(FILE *stream, const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
}

void printLine(FILE *stream, const QString &text)
{
    print(stream, text.toUtf8() + '\n');
}

// The database's details of each failed statement run to several lines an order (the server's
// context, the source line); a scheduler's log keeps only what the operator acts on unless
// --verbose asks for them. Qt's own warnings pass, each cut to what a person reads.
QtMessageHandler qtMessageHandler = nullptr;
bool showDatabaseDetails = false;

void filterMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!showDatabaseDetails && context.category && std::strcmp(context.category, lcDb().categoryName()) == 0)
        return;
#ifdef Q_OS_WIN
    // Qt writes its log to the debugger's output when the program has no console window of its
    // own, as when a scheduler or another program starts it: the log a scheduler keeps is stderr.
    if (type != QtFatalMsg) {
        printLine(stderr, qFormatLogMessage(type, context, ShortText::of(message)));
        return;
    }
#endif
    qtMessageHandler(type, context, ShortText::of(message));
}

int fail(const SyncOptions &options, const QString &message, SyncExitCode code)
{
    printLine(stderr, SyncReport::errorLine(message));
    if (options.json)
        print(stdout, SyncReport::errorJson(message, code));
    return int(code);
}

bool stopRequested()
{
    return stopAsked.load(std::memory_order_relaxed);
}

// One company, as the run for it alone has always printed it.
int serveOne(const SyncOptions &options, const CompaniesSync::Options &work)
{
    const CompaniesSync::CompanyOutcome outcome =
        CompaniesSync::serve(options.companies.first(), work, stopRequested, [&options](const OrderSync::OrderOutcome &order) {
            if (!options.json)
                printLine(stdout, SyncReport::orderLine(order));
            if (!order.imported)
                printLine(stderr, SyncReport::failureLine(order));
        });
    const SyncExitCode code = CompaniesReport::exitCodeOf(outcome);
    if (!outcome.error.isEmpty())
        return fail(options, outcome.error, code);
    if (options.json)
        print(stdout, SyncReport::json(outcome.result, code));
    else
        print(stdout, SyncReport::summary(outcome.result).toUtf8());
    return int(code);
}

// The directory's round, shared with the other runs: each company's lines begin with its name.
int serveMany(const SyncOptions &options, const CompaniesSync::Options &work)
{
    CompaniesSync sync;
    sync.stopRequested = stopRequested;
    sync.onOrder = [&options](const QString &company, const OrderSync::OrderOutcome &order) {
        if (!options.json)
            printLine(stdout, CompaniesReport::prefixed(company, SyncReport::orderLine(order)));
        if (!order.imported)
            printLine(stderr, CompaniesReport::prefixed(company, SyncReport::failureLine(order)));
    };
    sync.onCompany = [&options](const CompaniesSync::CompanyOutcome &outcome) {
        if (!options.json)
            printLine(stdout, CompaniesReport::companyLine(outcome));
        if (outcome.ending == CompanyRoster::Ending::Failed)
            printLine(stderr, CompaniesReport::prefixed(outcome.company, SyncReport::errorLine(outcome.error)));
    };
    CompaniesSync::Result result;
    try {
        result = sync.run(work);
    } catch (const AppError &e) {
        return fail(options, e.message(), SyncExitCode::CouldNotRun);
    }
    for (const QString &error : result.directoryErrors)
        printLine(stderr, SyncReport::errorLine(error));
    const SyncExitCode code = CompaniesReport::exitCodeOf(result);
    if (options.json)
        print(stdout, CompaniesReport::json(result, code));
    else
        print(stdout, CompaniesReport::summary(result).toUtf8());
    return int(code);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wkalvora-sync"));
    qtMessageHandler = qInstallMessageHandler(filterMessage);

    SyncOptions options;
    try {
        options = SyncOptions::parse(QCoreApplication::arguments());
    } catch (const AppError &e) {
        options.json = QCoreApplication::arguments().contains(QStringLiteral("--json"));
        return fail(options, e.message(), SyncExitCode::CouldNotRun);
    }
    if (options.help) {
        print(stdout, SyncOptions::helpText().toUtf8());
        return int(SyncExitCode::Done);
    }
    showDatabaseDetails = options.verbose;

#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(askToStop, TRUE);
#else
    std::signal(SIGINT, askToStop);
    std::signal(SIGTERM, askToStop);
#endif

    CompaniesSync::Options work;
    work.companies = options.allCompanies ? QStringList() : options.companies;
    work.user = options.user;
    work.password = options.password;
    // The user needs the right to the desktop program itself: the sync does its work.
    work.applicationTitle = ApplicationTitle::fromExecutablePath(QStringLiteral("wKalvora"));
    work.days = options.days;
    work.fetchOnly = options.fetchOnly;
    work.recheck = options.recheck;
    work.jobs = options.jobs;
    work.run = QSysInfo::machineHostName() + u':' + QString::number(QCoreApplication::applicationPid());
    if (!options.manyCompanies())
        return serveOne(options, work);
    const int code = serveMany(options, work);
#ifdef Q_OS_WIN
    // A process whose job threads used the database connections (libpq and its TLS library) can
    // wait for ever in the C++ runtime's detach as it exits (seen under Wine, as with the cancel
    // threads of a statement). Everything is printed and every connection closed by now: the
    // process ends here, before the libraries' detach, with the run's code.
    if (options.jobs > 1) {
        std::fflush(nullptr);
        TerminateProcess(GetCurrentProcess(), UINT(code));
    }
#endif
    return code;
}
