#pragma once

#include "AppError.h"

#include <QByteArray>
#include <QString>

// A small file named by the operator or kept in the operator's folder, read without trusting what
// sits at its path: a named pipe, a device, a folder, a link or an oversized file there must
// neither hang the program nor exhaust its memory. Only a regular file is read (a link only when
// it leads to one), opened without blocking, its type checked again on what was really opened,
// and never more than the bound.
class SafeFileRead
{
public:
    enum class Refusal {
        Missing,       // nothing at the path, or a link that leads nowhere
        NotRegular,    // a folder, a pipe, a device, a socket
        TooLarge,      // more than the bound
        Unreadable,    // anything else the system refused (rights, I/O)
    };

    // Why the file was not read; reason() is the operator's text without the file's name, for the
    // caller to put in its own sentence.
    class Refused : public AppError
    {
    public:
        Refused(Refusal refusal, const QString &reason) : AppError(reason), m_refusal(refusal) {}
        Refusal refusal() const { return m_refusal; }
        const QString &reason() const { return message(); }

    private:
        Refusal m_refusal;
    };

    struct Content
    {
        QByteArray bytes;
        // The permission bits of the file read (its target, for a link); -1 where the system
        // keeps none that count (Windows).
        int permissions = -1;
    };

    // The whole content of the regular file at path, at most maxSize bytes; throws Refused.
    static Content read(const QString &path, qint64 maxSize);

    static QString notRegularReason();
    static QString tooLargeReason(qint64 maxSize);
};
