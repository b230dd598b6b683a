#pragma once

#include "OrderSync.h"

#include <QString>
#include <QStringList>

// The command line of wkalvora-sync, and the password it runs with. The password never comes
// from the command line, where every user of the machine can read it: it comes from a file that
// only its owner can read, or from the environment. An argument the program does not know may be
// a password typed in the wrong place: no message repeats it.
class SyncOptions
{
public:
    static inline const QString passwordVariable = QStringLiteral("WKALVORA_PASSWORD");
    // A password file holds a line; anything much larger is not one.
    static constexpr qint64 maxPasswordFileSize = 64 * 1024;

    QString company;
    QString user;
    QString password;
    int days = 10;
    bool fetchOnly = false;
    // --recheck: now, whatever the interval; --no-recheck: not in this run; else when it is due.
    OrderSync::Recheck recheck = OrderSync::Recheck::WhenDue;
    bool json = false;
    bool verbose = false;
    bool help = false;

    // Reads the arguments (the program's name first) and the password; throws AppError with the
    // text the operator reads when anything is missing or wrong.
    static SyncOptions parse(const QStringList &arguments);

    // What --help prints: the options, the password's sources and the exit codes.
    static QString helpText();

    // The first line of the file, which must be a regular file readable by its owner only.
    static QString passwordFromFile(const QString &path);
};
