#include "CountText.h"

QString CountText::of(qint64 n, const QString &one, const QString &many)
{
    if (n == 1)
        return QStringLiteral("1 ") + one;
    // Romanian puts "de" between a number and its noun from twenty on, in every hundred
    // (20 de minute, 101 minute, 120 de minute).
    const qint64 lastTwo = n % 100;
    const bool withDe = lastTwo >= 20 || (lastTwo == 0 && n != 0);
    return QString::number(n) + (withDe ? QStringLiteral(" de ") : QStringLiteral(" ")) + many;
}
