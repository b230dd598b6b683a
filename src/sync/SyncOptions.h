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

    // --company, once or more; --all-companies: every active company of the directory.
    QStringList companies;
    bool allCompanies = false;
    // How many companies a run over many serves at once.
    int jobs = 1;
    QString user;
    QString password;
    int days = 10;
    bool fetchOnly = false;
    // --recheck: now, whatever the interval; --no-recheck: not in this run; else when it is due.
    OrderSync::Recheck recheck = OrderSync::Recheck::WhenDue;
    bool json = false;
    bool verbose = false;
    bool help = false;

    // A run over many companies, shared with every run pointed at the same directory: more than
    // one --company, or --all-companies. One --company alone runs as it always has.
    bool manyCompanies() const { return allCompanies || companies.size() > 1; }

    // Reads the arguments (the program's name first) and the password; throws AppError with the
    // text the operator reads when anything is missing or wrong.
    static SyncOptions parse(const QStringList &arguments);

    // What --help prints: the options, the password's sources and the exit codes.
    static QString helpText();

    // The first line of the file, which must be a regular file readable by its owner only.
    static QString passwordFromFile(const QString &path);
};
