#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A statement with named parameters (":name") turned into PostgreSQL's positional form ($1, $2, …).
// Casts ("::"), quoted strings and identifiers, dollar-quoted bodies and comments hold no parameters;
// a name used twice maps to one position. Names compare without regard to case.
struct SqlText
{
    QByteArray positional;   // the statement as sent to the server
    QStringList names;       // parameter names in the order of their positions, as first written

    static SqlText parse(const QString &sql);
};
