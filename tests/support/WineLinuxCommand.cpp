/*
 * Runs Linux commands from a Windows test under Wine by starting a helper script detached and
 * polling for the result files it leaves in the temp folder. run and interrupt both go through
 * viaScript. viaScript reserves a unique file base, passes its Linux path as the script's second
 * argument, and waits for .status before reading .out. unixPathOf asks Wine's kernel32 for Linux
 * paths; off Windows it hands the path back unchanged.
 */
#include "WineLinuxCommand.h"

#include "AppError.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#ifdef Q_OS_WIN
#include <string>
#include <windows.h>
#endif

namespace {

const char *const scriptVariable = "WK_LINUX_WINE";
// Counts calls within this process, so that concurrent or successive calls never share result
// files.
QAtomicInt resultCount;

} // namespace

bool WineLinuxCommand::available()
{
#ifdef Q_OS_WIN
    // This checks only that the variable is set and non-empty; the script itself is not looked at
    // here.
    return !qEnvironmentVariableIsEmpty(scriptVariable);
#else
    return false;
#endif
}

QString WineLinuxCommand::unixPathOf(const QString &windowsPath)
{
#ifdef Q_OS_WIN
    // Wine's kernel32 exports this; Windows does not.
    using Convert = char *(__cdecl *)(const wchar_t *);
    // Looked up once; on Windows without Wine, GetProcAddress gives null, which the check below
    // turns into an AppError.
    static const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        throw AppError(QStringLiteral("a Linux path was asked for, but this program does not run under Wine"));
    const std::wstring native = QDir::toNativeSeparators(windowsPath).toStdWString();
    // The returned buffer is on the process heap and is freed below after copying; null means Wine
    // has no mapping for the path.
    char *unixPath = convert(native.c_str());
    if (!unixPath)
        throw AppError(QStringLiteral("Wine knows no Linux path for %1").arg(windowsPath));
    const QString result = QString::fromUtf8(unixPath);
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
#else
    return windowsPath;
#endif
}

QStringList WineLinuxCommand::unixArguments(const QStringList &arguments)
{
    // Matches a drive letter, a colon and a slash of either kind, such as "C:\tmp\x" or "c:/x",
    // but not a relative path or "C:x".
    static const QRegularExpression windowsAbsolute(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    QStringList converted;
    for (const QString &argument : arguments)
        converted << (windowsAbsolute.match(argument).hasMatch() ? unixPathOf(argument) : argument);
    return converted;
}

WineLinuxCommand::Result WineLinuxCommand::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    // The empty string holds the place of the result-file base, which viaScript fills in.
    return viaScript(QStringList{QStringLiteral("run"), QString(), program} + unixArguments(arguments), timeoutMs);
}

void WineLinuxCommand::interrupt(const QString &text)
{
    // Allows ten seconds for the script to find and signal the process; a nonzero exit carries the
    // script's output into the AppError.
    const Result result = viaScript({QStringLiteral("interrupt"), QString(), text}, 10000);
    if (result.exitCode != 0)
        throw AppError(QStringLiteral("interrupting the Wine process failed: %1").arg(QString::fromUtf8(result.output)));
}

// The second argument is the base of the result files, filled in here.
WineLinuxCommand::Result WineLinuxCommand::viaScript(const QStringList &arguments, int timeoutMs)
{
    if (!available())
        throw AppError(QStringLiteral("%1 names no script: Linux commands run only from a Windows test under Wine")
                           .arg(QLatin1String(scriptVariable)));
    const QString script = qEnvironmentVariable(scriptVariable);
    // With pid 1200 on the fourth call this gives <temp>/wk-linux-1200-3, with .status and .out
    // beside it.
    const QString base = QDir::temp().filePath(QStringLiteral("wk-linux-%1-%2")
                                                   .arg(QCoreApplication::applicationPid())
                                                   .arg(resultCount.fetchAndAddRelaxed(1)));
    QStringList scriptArguments = arguments;
    // Replaces the empty placeholder, so callers must leave index 1 free for it.
    scriptArguments[1] = unixPathOf(base);
    QFile status(base + QStringLiteral(".status"));
    QFile output(base + QStringLiteral(".out"));
    const auto removeFiles = [&] {
        status.remove();
        output.remove();
    };
    // Leftover files under the same base would end the wait at once with an old result.
    removeFiles();
    // startDetached gives no handle to wait on, so the status file is the only sign that the
    // script has ended.
    if (!QProcess::startDetached(script, scriptArguments))
        throw AppError(QStringLiteral("cannot start %1 under Wine").arg(script));

    Result result;
    const QDeadlineTimer deadline(timeoutMs);
    // Polls every 20 ms until the deadline; a time-out throws while the detached script may still
    // be running.
    while (!status.exists()) {
        if (deadline.hasExpired())
            throw AppError(QStringLiteral("%1 did not end within %2 s").arg(arguments.join(u' ')).arg(timeoutMs / 1000));
        QThread::msleep(20);
    }
    // Renamed into place once written: what is there is whole.
    if (!status.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read %1").arg(status.fileName()));
    bool isNumber = false;
    // The file holds the exit code as text; anything that does not parse as a number gives -1.
    result.exitCode = status.readAll().trimmed().toInt(&isNumber);
    status.close();
    if (!isNumber)
        result.exitCode = -1;
    // A missing .out file leaves the output empty instead of failing the call.
    if (output.open(QIODevice::ReadOnly)) {
        result.output = output.readAll();
        output.close();
    }
    // Removing both files keeps the temp folder from filling up over many calls.
    removeFiles();
    return result;
}
