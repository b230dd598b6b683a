#pragma once

#include "LocalDateTime.h"

#include <QList>
#include <QTimeZone>

// Turns a reading of a zone's clock into Unix time (seconds since 1970-01-01 00:00:00 UTC) by the
// zone's own rules, read through QTimeZone. Neither QDateTime in local time nor the C library is
// asked: for a reading in the hour that repeats when daylight saving ends, both pick an instant by
// rules of their own (and the C library's pick depends on earlier calls), while the start of a
// fetch must be the same on every workstation and every run.
class LocalTimeToUnix
{
public:
    // The workstation's zone; AppError when it cannot be determined.
    static QTimeZone workstationZone();

    // Every instant, in milliseconds since 1970, at which the zone's clock shows this reading,
    // earliest first: one as a rule, none in the hour skipped when daylight saving begins, two in
    // the hour that repeats when it ends.
    static QList<qint64> instants(const LocalDateTime &local, const QTimeZone &zone);

    // The earliest instant the reading stands for, in whole seconds (the fraction dropped). In
    // the repeated hour that is the daylight-saving one: a fetch that starts an hour too early
    // only asks again for orders it already holds, one that starts an hour too late loses them.
    // A reading the clock skips raises AppError.
    static qint64 seconds(const LocalDateTime &local, const QTimeZone &zone);

private:
    static qint64 wholeSeconds(qint64 msecs);
};
