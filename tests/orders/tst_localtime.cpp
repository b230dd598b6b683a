// The conversion of a wall-clock reading into Unix seconds, zone by zone. Every expected instant
// is written down from the zone's published rules as a UTC reading; nothing here asks Qt or the
// C library how they would convert.

#include "AppError.h"
#include "LocalDateTime.h"
#include "LocalTimeToUnix.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtTest>

namespace {

// "yyyy-MM-dd hh:mm:ss[.zzz]" as a reading of no zone (date and time read apart, so that no
// zone gets the chance to move a skipped reading).
LocalDateTime reading(const QString &text)
{
    // The first ten characters are the date, character 10 is the space, and the rest is the clock.
    // A clock longer than eight characters carries a fraction, so "12:00:00.999" is read with the
    // millisecond format and "12:00:00" without it.
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QString clock = text.mid(11);
    const QTime time = QTime::fromString(clock, clock.size() > 8 ? QStringLiteral("hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss"));
    return LocalDateTime(date, time);
}

// Reads the expected text as a UTC reading, so no zone rule enters the expected value. For
// example, "2024-01-15 10:00:00" gives the Unix seconds of that UTC moment.
qint64 utcSeconds(const QString &text)
{
    const LocalDateTime r = reading(text);
    return QDateTime(r.date(), r.time(), Qt::UTC).toSecsSinceEpoch();
}

// Returns the message of the AppError the action throws, or an empty string when it throws none. A
// missing failure then shows in QCOMPARE as an empty actual text, and any other exception type
// passes through.
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const AppError &error) {
        return error.message();
    }
    return {};
}

} // namespace

class TstLocalTime : public QObject
{
    Q_OBJECT
private slots:
    void zoneRules_data();
    void zoneRules();
    void daylightReadingIsEarlierByTheSaving_data();
    void daylightReadingIsEarlierByTheSaving();
    void serverText_data();
    void serverText();
};

void TstLocalTime::zoneRules_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("local");
    QTest::addColumn<int>("instantCount");
    QTest::addColumn<QString>("expectedUtc");   // the earliest instant; empty for a skipped reading

    // Bucharest 2024: +02 in winter, +03 in summer; 31 March 03:00 -> 04:00, 27 October 04:00 -> 03:00.
    const QByteArray ro = "Europe/Bucharest";
    // Bucharest is at +02 in January, so 12:00 local less two hours gives 10:00 UTC.
    QTest::newRow("winter") << ro << "2024-01-15 12:00:00" << 1 << "2024-01-15 10:00:00";
    QTest::newRow("summer") << ro << "2024-07-15 12:00:00" << 1 << "2024-07-15 09:00:00";
    // A fraction of a second is dropped from the result: 12:00:00.999 gives the same second as
    // 12:00:00.
    QTest::newRow("fraction dropped") << ro << "2024-01-15 12:00:00.999" << 1 << "2024-01-15 10:00:00";
    QTest::newRow("last second before the gap") << ro << "2024-03-31 02:59:59" << 1 << "2024-03-31 00:59:59";
    // Every reading from 03:00:00 to 03:59:59.999 on that day is skipped by the clock, so it has
    // no instant.
    QTest::newRow("gap, first second") << ro << "2024-03-31 03:00:00" << 0 << "";
    QTest::newRow("gap, middle") << ro << "2024-03-31 03:30:00" << 0 << "";
    QTest::newRow("gap, last millisecond") << ro << "2024-03-31 03:59:59.999" << 0 << "";
    QTest::newRow("first second after the gap") << ro << "2024-03-31 04:00:00" << 1 << "2024-03-31 01:00:00";
    // At 02:59:59 the clock is still at +03, so three hours back lands at 23:59:59 the day before.
    QTest::newRow("last second before the repeat") << ro << "2024-10-27 02:59:59" << 1 << "2024-10-26 23:59:59";
    // The repeated hour has two instants, one at +03 and one at +02. The earliest is at +03: 03:00
    // less three hours is 00:00 UTC; the later one would be 01:00.
    QTest::newRow("repeat, first second") << ro << "2024-10-27 03:00:00" << 2 << "2024-10-27 00:00:00";
    QTest::newRow("repeat, middle") << ro << "2024-10-27 03:30:00" << 2 << "2024-10-27 00:30:00";
    QTest::newRow("repeat, last second") << ro << "2024-10-27 03:59:59" << 2 << "2024-10-27 00:59:59";
    // From 04:00 only +02 applies, so the reading gives 02:00 UTC.
    QTest::newRow("first second after the repeat") << ro << "2024-10-27 04:00:00" << 1 << "2024-10-27 02:00:00";

    // New York 2024: 10 March 02:00 -> 03:00, 3 November 02:00 -> 01:00 (-04 / -05).
    const QByteArray ny = "America/New_York";
    QTest::newRow("New York gap") << ny << "2024-03-10 02:30:00" << 0 << "";
    // The earliest of the two instants is at -04: 01:30 plus four hours is 05:30 UTC. The -05
    // instant would be 06:30.
    QTest::newRow("New York repeat") << ny << "2024-11-03 01:30:00" << 2 << "2024-11-03 05:30:00";
    QTest::newRow("New York after the repeat") << ny << "2024-11-03 02:00:00" << 1 << "2024-11-03 07:00:00";

    // Sydney 2024 (southern): 7 April 03:00 -> 02:00, 6 October 02:00 -> 03:00 (+11 / +10).
    const QByteArray au = "Australia/Sydney";
    // The earliest instant is at +11: 02:30 less eleven hours is 15:30 on the day before.
    QTest::newRow("Sydney repeat") << au << "2024-04-07 02:30:00" << 2 << "2024-04-06 15:30:00";
    QTest::newRow("Sydney gap") << au << "2024-10-06 02:30:00" << 0 << "";

    // Lord Howe Island saves half an hour: +10:30 / +11; 7 April 02:00 -> 01:30, 6 October 02:00 -> 02:30.
    const QByteArray lh = "Australia/Lord_Howe";
    // The earliest instant is at +11, giving 14:45 on the day before. The +10:30 instant would be
    // 15:15.
    QTest::newRow("half-hour repeat") << lh << "2024-04-07 01:45:00" << 2 << "2024-04-06 14:45:00";
    QTest::newRow("half-hour gap") << lh << "2024-10-06 02:15:00" << 0 << "";
    QTest::newRow("after the half-hour gap") << lh << "2024-10-06 02:30:00" << 1 << "2024-10-05 15:30:00";

    // Asia/Calcutta is at +05:30: 12:00 less five and a half hours is 06:30.
    QTest::newRow("India, half-hour offset, no saving") << QByteArray("Asia/Calcutta") << "2024-07-15 12:00:00" << 1
                                                        << "2024-07-15 06:30:00";
    // UTC has no gap, so 03:30 on Bucharest's gap day exists once and converts to itself.
    QTest::newRow("UTC") << QByteArray("UTC") << "2024-03-31 03:30:00" << 1 << "2024-03-31 03:30:00";
    // The fraction is floored, not cut toward zero. 23:59:59.500 is -0.5 s, and the result is -1
    // (1969-12-31 23:59:59), not 0.
    QTest::newRow("before 1970, fraction") << QByteArray("UTC") << "1969-12-31 23:59:59.500" << 1
                                           << "1969-12-31 23:59:59";
}

void TstLocalTime::zoneRules()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, local);
    QFETCH(int, instantCount);
    QFETCH(QString, expectedUtc);

    const QTimeZone tz(zone);
    // The zone name goes into the failure so that a zone missing from the system's time zone data
    // can be told apart from a wrong conversion.
    QVERIFY2(tz.isValid(), zone.constData());
    const LocalDateTime r = reading(local);
    // The number of instants is checked first: 0 for a skipped reading, 2 for a repeated one, 1
    // otherwise.
    QCOMPARE(LocalTimeToUnix::instants(r, tz).size(), instantCount);
    if (expectedUtc.isEmpty()) {
        // For a skipped reading, seconds must throw an AppError. Its message has to name the
        // reading as LocalDateTime::toString writes it, and the zone as given.
        const QString failure = failureOf([&] { LocalTimeToUnix::seconds(r, tz); });
        QCOMPARE(failure, QStringLiteral("Ora %1 nu exista in fusul orar %2: ceasul sare peste ea la trecerea la ora "
                                         "de vara, deci nu poate fi convertita in ora UTC.")
                              .arg(r.toString(), QString::fromLatin1(zone)));
    } else {
        // For a repeated reading, seconds has to give the earliest of the two instants.
        QCOMPARE(LocalTimeToUnix::seconds(r, tz), utcSeconds(expectedUtc));
    }
}

void TstLocalTime::daylightReadingIsEarlierByTheSaving_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("standardDate");
    QTest::addColumn<QDate>("daylightDate");
    QTest::addColumn<int>("savingSeconds");

    // The daylight date falls in summer for the northern zones. For Sydney and Lord Howe the
    // standard date is in July and the daylight date in January.
    QTest::newRow("Bucharest") << QByteArray("Europe/Bucharest") << QDate(2024, 1, 15) << QDate(2024, 7, 15) << 3600;
    QTest::newRow("New York") << QByteArray("America/New_York") << QDate(2024, 2, 1) << QDate(2024, 8, 1) << 3600;
    QTest::newRow("Sydney") << QByteArray("Australia/Sydney") << QDate(2024, 7, 1) << QDate(2024, 1, 1) << 3600;
    QTest::newRow("Lord Howe") << QByteArray("Australia/Lord_Howe") << QDate(2024, 7, 1) << QDate(2024, 1, 1) << 1800;
}

// The same clock reading on a daylight-saving day stands for an instant earlier by the saving
// than on a standard day, once the whole days between them are taken out.
void TstLocalTime::daylightReadingIsEarlierByTheSaving()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, standardDate);
    QFETCH(QDate, daylightDate);
    QFETCH(int, savingSeconds);

    const QTimeZone tz(zone);
    // Midnight and the last second of the day check that the rule holds at both ends of the day,
    // not only at midday.
    for (const QTime &clock : {QTime(0, 0), QTime(12, 0, 30), QTime(23, 59, 59)}) {
        const qint64 standard = LocalTimeToUnix::seconds(LocalDateTime(standardDate, clock), tz);
        const qint64 daylight = LocalTimeToUnix::seconds(LocalDateTime(daylightDate, clock), tz);
        // Bucharest: 15 January to 15 July 2024 is 182 days, so the expected gap is
        // 182*86400-3600. For Sydney, daysTo is -182 (1 July back to 1 January), giving
        // -182*86400-3600.
        QCOMPARE(daylight - standard, standardDate.daysTo(daylightDate) * 86400 - savingSeconds);
    }
}

void TstLocalTime::serverText_data()
{
    QTest::addColumn<QByteArray>("text");
    // Each valid row is compared at millisecond precision, so rounding of the fraction shows.
    QTest::addColumn<QString>("expected");   // "yyyy-MM-dd hh:mm:ss.zzz"; empty when invalid

    QTest::newRow("whole seconds") << QByteArray("2024-10-27 03:30:00") << "2024-10-27 03:30:00.000";
    // .123456 s rounds to 123 ms, and .1235 rounds up to 124 ms.
    QTest::newRow("microseconds to the nearest millisecond")
        << QByteArray("2024-10-27 03:30:00.123456") << "2024-10-27 03:30:00.123";
    QTest::newRow("rounding up") << QByteArray("2024-10-27 03:30:00.1235") << "2024-10-27 03:30:00.124";
    // .9996 rounds to 1000 ms, which carries through the second, minute, hour, day and year.
    QTest::newRow("rounding into the next year") << QByteArray("2024-12-31 23:59:59.9996") << "2025-01-01 00:00:00.000";
    // Reading the text applies no zone, so a reading Bucharest skips stays valid.
    QTest::newRow("a skipped reading is kept as read") << QByteArray("2024-03-31 03:30:00") << "2024-03-31 03:30:00.000";
    // A special word, a zone suffix, an era suffix, an impossible day and a missing clock must
    // each give an invalid reading.
    QTest::newRow("infinity") << QByteArray("infinity") << "";
    QTest::newRow("with a zone") << QByteArray("2024-10-27 03:30:00+02") << "";
    QTest::newRow("before Christ") << QByteArray("0044-03-15 12:00:00 BC") << "";
    QTest::newRow("no such day") << QByteArray("2024-02-30 00:00:00") << "";
    QTest::newRow("date only") << QByteArray("2024-02-20") << "";
}

void TstLocalTime::serverText()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);

    // The view covers exactly the array's bytes and size, so no terminating zero is relied on.
    const LocalDateTime r = LocalDateTime::fromPgText(std::string_view(text.constData(), size_t(text.size())));
    if (expected.isEmpty()) {
        QVERIFY(!r.isValid());
        return;
    }
    QVERIFY(r.isValid());
    // Date and time are joined in the same form as the expected column, including milliseconds.
    QCOMPARE(r.date().toString(QStringLiteral("yyyy-MM-dd")) + u' ' + r.time().toString(QStringLiteral("hh:mm:ss.zzz")),
             expected);
}

// Runs the test without a GUI application object.
QTEST_GUILESS_MAIN(TstLocalTime)
#include "tst_localtime.moc"
