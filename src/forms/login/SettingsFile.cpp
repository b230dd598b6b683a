#include "SettingsFile.h"

#include "AppError.h"
#include "SafeFileRead.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <optional>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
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

QString text(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message());
}

} // namespace

QByteArray SettingsFile::read(const QString &path, qint64 maxSize)
{
    try {
        return SafeFileRead::read(path, maxSize).bytes;
    } catch (const SafeFileRead::Refused &refused) {
        throw cannotRead(path, refused.reason());
    }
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
        throw cannotWrite(path, SafeFileRead::notRegularReason());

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
