/*
 * Derives the program's title from its executable's file name.
 */
#include "ApplicationTitle.h"

#include <QCoreApplication>
#include <QFileInfo>

QString ApplicationTitle::fromExecutablePath(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    // The first character keeps its case and the rest is lowered: "wKALVORA" becomes "wKalvora"; a
    // one-character name stays unchanged.
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ApplicationTitle::current()
{
    return fromExecutablePath(QCoreApplication::applicationFilePath());
}
