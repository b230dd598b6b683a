#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include <string_view>

// A reading of a wall clock: a date and a time of day with no zone attached. The order log keeps
// confirmation times this way, as the workstation's local time; which instant a reading stands
// for is decided only when it is converted (LocalTimeToUnix), so nothing here moves a reading
// that a zone skips or repeats.
class LocalDateTime
{
public:
    LocalDateTime() = default;
    LocalDateTime(const QDate &date, const QTime &time);

    // PostgreSQL's ISO text of a timestamp, "YYYY-MM-DD HH:MM:SS[.ffffff]", taken to the nearest
    // millisecond; invalid for anything else (infinity, dates before Christ, other styles).
    static LocalDateTime fromPgText(std::string_view text);

    bool isValid() const { return m_date.isValid() && m_time.isValid(); }
    QDate date() const { return m_date; }
    QTime time() const { return m_time; }

    // The same clock time so many calendar days later (earlier for a negative count).
    LocalDateTime addDays(qint64 days) const { return LocalDateTime(m_date.addDays(days), m_time); }

    // As the operator reads it: "dd.MM.yyyy hh:mm:ss".
    QString toString() const;

    bool operator==(const LocalDateTime &other) const = default;

private:
    QDate m_date;
    QTime m_time;
};
