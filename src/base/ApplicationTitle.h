#pragma once

#include <QString>

// The program's title comes from its executable's file name: the name without its folder, cut
// before the first full stop, every character after the first in lower case ("wKalvora.exe" →
// "wkalvora"). The login checks it as the application's name; every message box carries it.
class ApplicationTitle
{
public:
    static QString fromExecutablePath(const QString &path);
    // The running program's title.
    static QString current();
};
