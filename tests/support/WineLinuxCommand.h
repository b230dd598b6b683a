#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A Linux command run to its end by a Windows test under Wine, through the script that
// WK_LINUX_WINE names (tools/windows/linux-wine.sh, set by tools/windows/check.sh). Wine starts a
// Linux program from a Windows process, but the Windows side gets no handle to wait on and no
// pipes: the script leaves the output and the exit code in files, which this waits for.
class WineLinuxCommand
{
public:
    struct Result
    {
        int exitCode = -1;
        QByteArray output;   // stdout and stderr together
    };

    // True in a Windows test run under Wine with the script named.
    static bool available();

    // Runs program (a Linux path, or a name on the Linux PATH) with arguments; Windows paths among
    // them are given as their Linux paths. Throws AppError when the script cannot be started or
    // the command has not ended within timeoutMs.
    static Result run(const QString &program, const QStringList &arguments, int timeoutMs);

    // Sends SIGINT to the one Wine process whose command line holds text, which Wine hands to
    // that program's Ctrl+C handler. Throws AppError unless exactly one such process runs.
    static void interrupt(const QString &text);

    // The Linux path of a Windows one, as Wine maps it; the last part need not exist yet.
    static QString unixPathOf(const QString &windowsPath);

    // Arguments for a Linux program: each absolute Windows path among them as its Linux path.
    static QStringList unixArguments(const QStringList &arguments);

private:
    static Result viaScript(const QStringList &arguments, int timeoutMs);
};
