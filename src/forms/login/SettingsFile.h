#pragma once

#include <QByteArray>
#include <QString>

// A small settings file of the operator's own folder, read and replaced without trusting what
// sits at its path: a named pipe, a device, a link or an oversized file there must neither hang
// the program, nor exhaust its memory, nor make it write anywhere but that folder.
// Failures raise AppError with "Fisierul <path> nu poate fi citit/scris: <reason>".
class SettingsFile
{
public:
    // The content of the regular file at path (a link is followed only to a regular file),
    // refused when it holds more than maxSize bytes. Never opens a pipe or a device: it is read
    // by SafeFileRead, as the sync's password file is.
    static QByteArray read(const QString &path, qint64 maxSize);

    // Replaces path by a new regular file holding content, creating its folder when missing.
    // A link at path is replaced itself, never what it points to; anything else that is not a
    // regular file (a folder, a pipe, a device) is left alone and refused.
    static void write(const QString &path, const QByteArray &content);
};
