/*
 * Turns PostgreSQL's ISO timestamp text into a zone-free date and time, rounded to the nearest
 * millisecond, and writes one back in the operator's day-first form; nothing here converts it to
 * an instant.
 */
#include "LocalDateTime.h"

#include "PgValue.h"

using PgValue::readDigits;

LocalDateTime::LocalDateTime(const QDate &date, const QTime &time) : m_date(date), m_time(time)
{
}

LocalDateTime LocalDateTime::fromPgText(std::string_view text)
{
    int year, month, day, hour, minute, second;
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':'
        || text[16] != ':' || !readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month)
        || !readDigits(text, 8, 2, day) || !readDigits(text, 11, 2, hour) || !readDigits(text, 14, 2, minute)
        || !readDigits(text, 17, 2, second))
        return {};

    // The server keeps microseconds; the nearest millisecond may carry into the next day.
    qint64 micros = 0;
    size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        // The first fraction digit is worth 100000 microseconds; from the seventh digit on the
        // scale has reached 0, so further digits are still read but add nothing.
        qint64 scale = 100000;
        for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            micros += (text[pos] - '0') * scale;
            scale /= 10;
        }
    }
    if (pos != text.size())
        return {};   // a zone suffix or an era: not a local reading

    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return {};
    constexpr qint64 msPerDay = 86400000;
    const qint64 msOfDay = ((hour * 60 + minute) * 60 + second) * qint64(1000) + (micros + 500) / 1000;
    // Rounding can carry a whole day: 23:59:59.999600 gives 86399000 + 1000 = 86400000 ms, so the
    // reading becomes 00:00:00.000 of the next date.
    if (msOfDay >= msPerDay)
        return LocalDateTime(date.addDays(1), QTime::fromMSecsSinceStartOfDay(int(msOfDay - msPerDay)));
    return LocalDateTime(date, QTime::fromMSecsSinceStartOfDay(int(msOfDay)));
}

QString LocalDateTime::toString() const
{
    return m_date.toString(QStringLiteral("dd.MM.yyyy")) + u' ' + m_time.toString(QStringLiteral("hh:mm:ss"));
}
