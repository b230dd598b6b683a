#include "LocalTimeToUnix.h"

#include "AppError.h"

#include <QDateTime>

#include <algorithm>

namespace {

constexpr qint64 msPerDay = 86400000;

QDateTime utcAt(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

} // namespace

QTimeZone LocalTimeToUnix::workstationZone()
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid())
        throw AppError(QStringLiteral("Fusul orar al statiei de lucru nu poate fi determinat (%1).")
                           .arg(QString::fromUtf8(QTimeZone::systemTimeZoneId())));
    return zone;
}

QList<qint64> LocalTimeToUnix::instants(const LocalDateTime &local, const QTimeZone &zone)
{
    if (!local.isValid())
        throw AppError(QStringLiteral("Data si ora de convertit in ora UTC nu sunt valide."));
    // The reading taken as if it were UTC; the instant sought is this minus the zone's offset then.
    const qint64 wall = QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();

    // No zone is more than a day away from UTC, so the instant lies within a day of the reading.
    // The offsets in force in that window are the one at each end and the one after each
    // transition inside it; each that agrees with itself gives one instant.
    QList<int> offsets;
    const auto addOffset = [&offsets](int offset) {
        if (!offsets.contains(offset))
            offsets.append(offset);
    };
    addOffset(zone.offsetFromUtc(utcAt(wall - msPerDay)));
    addOffset(zone.offsetFromUtc(utcAt(wall + msPerDay)));
    if (zone.hasTransitions()) {
        const auto transitions = zone.transitions(utcAt(wall - msPerDay), utcAt(wall + msPerDay));
        for (const QTimeZone::OffsetData &transition : transitions)
            addOffset(transition.offsetFromUtc);
    }

    QList<qint64> result;
    for (const int offset : std::as_const(offsets)) {
        const qint64 candidate = wall - qint64(offset) * 1000;
        if (zone.offsetFromUtc(utcAt(candidate)) == offset && !result.contains(candidate))
            result.append(candidate);
    }
    std::sort(result.begin(), result.end());
    return result;
}

qint64 LocalTimeToUnix::wholeSeconds(qint64 msecs)
{
    // The second the instant falls in, also before 1970.
    return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}

qint64 LocalTimeToUnix::seconds(const LocalDateTime &local, const QTimeZone &zone)
{
    const QList<qint64> all = instants(local, zone);
    if (all.isEmpty())
        throw AppError(QStringLiteral("Ora %1 nu exista in fusul orar %2: ceasul sare peste ea la trecerea "
                                      "la ora de vara, deci nu poate fi convertita in ora UTC.")
                           .arg(local.toString(), QString::fromUtf8(zone.id())));
    return wholeSeconds(all.constFirst());
}
