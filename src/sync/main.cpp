// wkalvora-sync: the fetch, the re-check and the import of new orders for one company, with no window, for a
// scheduler (a systemd timer, the Windows Task Scheduler). See README, "Unattended sync".

#include "CompanyWorkLock.h"
#include "ErpSession.h"
#include "OrderSync.h"
#include "AppError.h"
#include "ApplicationTitle.h"
#include "ShortText.h"
#include "DbLog.h"
#include "SyncExitCode.h"
#include "SyncOptions.h"
#include "SyncReport.h"

#include <QCoreApplication>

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

    try {
        ErpSession session;
        PgQuery dsKyvMobil(&session.conKyvMob, QStringLiteral("dsKyvMobil"));
        ErpSession::configureCompanyLookup(dsKyvMobil);
        // The user needs the right to the desktop program itself: the sync does its work.
        session.login(dsKyvMobil, options.company, options.user, options.password,
                      ApplicationTitle::fromExecutablePath(QStringLiteral("wKalvora")));
        session.conKyvMob.disconnectNow();

        OrderSync sync(&session.conKyv);
        sync.stopRequested = [] { return stopAsked.load(std::memory_order_relaxed); };
        sync.recheck = options.recheck;
        sync.onOrder = [&options](const OrderSync::OrderOutcome &outcome) {
            if (!options.json)
                printLine(stdout, SyncReport::orderLine(outcome));
            if (!outcome.imported)
                printLine(stderr, SyncReport::failureLine(outcome));
        };
        const OrderSync::Result result = sync.run(options.days, options.fetchOnly, session.glUser);
        const SyncExitCode code = SyncReport::exitCodeOf(result);
        if (options.json)
            print(stdout, SyncReport::json(result, code));
        else
            print(stdout, SyncReport::summary(result).toUtf8());
        return int(code);
    } catch (const CompanyWorkLock::Busy &e) {
        return fail(options, e.message(), SyncExitCode::CompanyBusy);
    } catch (const AppError &e) {
        return fail(options, e.message(), SyncExitCode::CouldNotRun);
    }
}
