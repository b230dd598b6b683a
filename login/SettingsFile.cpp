#include "login/SettingsFile.h"

#include "platform/AppError.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <optional>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

AppError cannotRead(const QString &path, const QString &why)
{
    return AppError(QStringLiteral("Fisierul %1 nu poate fi citit: %2").arg(path, why));
}

AppError cannotWrite(const QString &path, const QString &why)
{
    return AppError(QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(path, why));
}

QString notRegular()
{
    return QStringLiteral("nu este un fisier obisnuit");
}

QString tooLarge(qint64 maxSize)
{
    return QStringLiteral("este prea mare (peste %1 octeti)").arg(maxSize);
}

QString text(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message());
}

} // namespace

QByteArray SettingsFile::read(const QString &path, qint64 maxSize)
{
    // Looked at before it is opened: opening a pipe waits for a writer, a device may never end,
    // and opening some devices does something by itself.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw cannotRead(path, notRegular());
    if (info.size() > maxSize)
        throw cannotRead(path, tooLarge(maxSize));

    QFile file;
#ifdef Q_OS_UNIX
    // What was looked at may have been swapped since: without O_NONBLOCK a pipe put there now
    // would still hold the open, and the type that counts is that of what was really opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw cannotRead(path, qt_error_string(errno));
    struct stat opened{};
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        throw cannotRead(path, qt_error_string(error));
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        throw cannotRead(path, notRegular());
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw cannotRead(path, file.errorString());
    }
#else
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        throw cannotRead(path, file.errorString());
#endif
    // The file may have grown since its size was looked at: one byte past the bound tells.
    const QByteArray content = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw cannotRead(path, file.errorString());
    if (content.size() > maxSize)
        throw cannotRead(path, tooLarge(maxSize));
    return content;
}

void SettingsFile::write(const QString &path, const QByteArray &content)
{
    namespace fs = std::filesystem;
    const QFileInfo info(path);
    const fs::path target = info.filesystemFilePath();
    std::error_code error;

    // A fresh account has no settings folder yet.
    fs::create_directories(info.filesystemAbsolutePath(), error);
    if (error)
        throw cannotWrite(path, text(error));

    const fs::file_type type = fs::symlink_status(target, error).type();
    if (type == fs::file_type::none)
        throw cannotWrite(path, text(error));
    if (type != fs::file_type::not_found && type != fs::file_type::regular && type != fs::file_type::symlink)
        throw cannotWrite(path, notRegular());

    // The new content goes to a file of its own beside the old one and is renamed over it:
    // a rename replaces the name itself, a link included, and never writes where a link points.
    std::optional<QTemporaryFile> temp(std::in_place, info.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!temp->open())
        throw cannotWrite(path, temp->errorString());
    if (type == fs::file_type::regular)
        temp->setPermissions(QFile::permissions(path));
    if (temp->write(content) != content.size() || !temp->flush())
        throw cannotWrite(path, temp->errorString());
#ifdef Q_OS_UNIX
    // Otherwise a crash soon after the rename can leave the name on an empty file.
    if (::fsync(temp->handle()) != 0)
        throw cannotWrite(path, qt_error_string(errno));
#endif
    temp->close();
#ifdef Q_OS_WIN
    // QTemporaryFile keeps its handle until it is destroyed, and Windows renames no open file:
    // the file is let go first, and removed here when the rename fails.
    const fs::path written = temp->filesystemFileName();
    temp->setAutoRemove(false);
    temp.reset();
    fs::rename(written, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(written, ignored);
        throw cannotWrite(path, text(error));
    }
#else
    fs::rename(temp->filesystemFileName(), target, error);
    if (error)
        throw cannotWrite(path, text(error));
    temp->setAutoRemove(false);
#endif
}
