#pragma once

#include <QString>

// A count with its noun as Romanian joins them: "1 minut", "19 minute", "20 de minute",
// "101 minute". Every layer that tells the operator how many or how long says it this way.
class CountText
{
public:
    static QString of(qint64 n, const QString &one, const QString &many);
};
