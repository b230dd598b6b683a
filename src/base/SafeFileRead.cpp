#include "SafeFileRead.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString SafeFileRead::notRegularReason()
{
    return QStringLiteral("nu este un fisier obisnuit");
}

QString SafeFileRead::tooLargeReason(qint64 maxSize)
{
    return QStringLiteral("este prea mare (peste %1 octeti)").arg(maxSize);
}

SafeFileRead::Content SafeFileRead::read(const QString &path, qint64 maxSize)
{
    // Looked at before it is opened: opening a pipe waits for a writer, a device may never end,
    // and opening some devices does something by itself.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw Refused(Refusal::NotRegular, notRegularReason());
    if (info.size() > maxSize)
        throw Refused(Refusal::TooLarge, tooLargeReason(maxSize));

    Content content;
    QFile file;
#ifdef Q_OS_UNIX
    // What was looked at may have been swapped since: without O_NONBLOCK a pipe put there now
    // would still hold the open, and the type that counts is that of what was really opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw Refused(error == ENOENT ? Refusal::Missing : Refusal::Unreadable, qt_error_string(error));
    }
    struct stat opened{};
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        throw Refused(Refusal::Unreadable, qt_error_string(error));
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        throw Refused(Refusal::NotRegular, notRegularReason());
    }
    content.permissions = int(opened.st_mode & 07777);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Refused(Refusal::Unreadable, file.errorString());
    }
#else
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Refused(file.exists() ? Refusal::Unreadable : Refusal::Missing, file.errorString());
#endif
    // The file may have grown since its size was looked at: one byte past the bound tells.
    content.bytes = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw Refused(Refusal::Unreadable, file.errorString());
    if (content.bytes.size() > maxSize)
        throw Refused(Refusal::TooLarge, tooLargeReason(maxSize));
    return content;
}
