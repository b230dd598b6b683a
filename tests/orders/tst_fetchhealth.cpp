// Whether the company's fetches stalled, as the order library judges it: the judgement over a
// table of histories, the Romanian counts and durations it writes, and the one statement that
// reads the history on the test cluster.

#include "TestCluster.h"
#include "FetchHealth.h"
#include "AppError.h"
#include "CountText.h"
#include "PgConnection.h"

#include <QCoreApplication>
#include <QtTest>

#include <memory>

namespace {

using Facts = FetchHealth::Facts;

// Builds the facts of a history whose latest good fetch ended secondsAgo seconds before, made by
// source; a limit of 0 means the company set none, so the judgement falls back to the 60-minute
// default the rows expect. The timestamp is a fixed string that judge only copies into its text,
// while the age comes from secondsSinceSuccess alone.
Facts succeeded(qint64 secondsAgo, const QString &source = QStringLiteral("wkalvora-sync"), int limit = 0)
{
    Facts f;
    f.anyFetch = true;
    f.lastSuccessAt = QStringLiteral("13.12.2026 10:15:02");
    f.lastSuccessSource = source;
    f.secondsSinceSuccess = secondsAgo;
    f.limitMinutes = limit;
    return f;
}

// Takes the facts by value, so a row can start from succeeded(...) for failures after a success or
// from Facts{} for a history that never succeeded.
Facts failing(Facts f, int inARow, const QString &error)
{
    f.anyFetch = true;
    f.failedInARow = inARow;
    f.lastFailureAt = QStringLiteral("13.12.2026 11:30:00");
    f.lastFailureSource = QStringLiteral("wkalvora-sync");
    f.lastError = error;
    return f;
}

} // namespace

// Lets QTest::addColumn<Facts> and QFETCH carry a whole Facts value through the data table.
Q_DECLARE_METATYPE(FetchHealth::Facts)

class TstFetchHealth : public QObject
{
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
    void count_data();
    void count();
    void duration_data();
    void duration();
    void read_data();
    void read();
    void readFailsWithTheDatabasesMessage();
};

// Two things stall a history here: an age strictly past the limit, or three failures in a row. A
// single failure, or two, within the limit only adds a note without the "Atentie: " prefix.
void TstFetchHealth::judge_data()
{
    QTest::addColumn<Facts>("facts");
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<QString>("lastSuccess");
    QTest::addColumn<QString>("detail");

    const QString syncOk = QStringLiteral("Ultima preluare reusita: 13.12.2026 10:15:02 (sincronizarea automata wkalvora-sync)");
    const QString lastFailure = QStringLiteral("(13.12.2026 11:30:00, sincronizarea automata wkalvora-sync)");

    // An empty history is known but not stalled, and has no detail line.
    QTest::newRow("never fetched") << Facts{} << false
                                   << "Nicio preluare de comenzi inregistrata pana acum." << "";
    // A failure before any success stalls at once, even after a single try.
    QTest::newRow("first fetch failed") << failing(Facts{}, 1, "Nu aveti configurata tabela config_kalvora.") << true
                                        << "Nicio preluare reusita de comenzi pana acum."
                                        << "Atentie: nicio preluare nu a reusit inca. Ultima preluare " + lastFailure
                                               + " a esuat: Nu aveti configurata tabela config_kalvora.";
    QTest::newRow("recent, by the sync") << succeeded(10 * 60) << false << syncOk << "";
    // The source decides the wording: wkalvora-sync is the automatic sync, wkalvora is the fetch
    // screen, and any other name is shown as a program.
    QTest::newRow("recent, by the screen") << succeeded(10 * 60, "wkalvora") << false
                                           << "Ultima preluare reusita: 13.12.2026 10:15:02 (ecranul de preluare wkalvora)" << "";
    QTest::newRow("recent, by another program") << succeeded(10 * 60, "psql") << false
                                                << "Ultima preluare reusita: 13.12.2026 10:15:02 (programul psql)" << "";
    // The limit is inclusive: 3600 seconds is still fine, while 3601 stalls and is written as 60
    // minutes because durations round down.
    QTest::newRow("at the limit exactly") << succeeded(60 * 60) << false << syncOk << "";
    QTest::newRow("a second past the default limit") << succeeded(60 * 60 + 1) << true << syncOk
                                                     << "Atentie: nicio preluare reusita de 60 de minute (limita implicita: 60 de minute).";
    // 3 hours and 59 seconds reads as "3 ore", since the leftover seconds are dropped.
    QTest::newRow("three hours, default limit") << succeeded(3 * 3600 + 59) << true << syncOk
                                                << "Atentie: nicio preluare reusita de 3 ore (limita implicita: 60 de minute).";
    // A company limit of 240 minutes overrides the default, so three hours is fine and no detail
    // is written.
    QTest::newRow("three hours, company allows four") << succeeded(3 * 3600, "wkalvora-sync", 240) << false << syncOk << "";
    QTest::newRow("40 minutes, company allows 30") << succeeded(40 * 60, "wkalvora-sync", 30) << true << syncOk
                                                   << "Atentie: nicio preluare reusita de 40 de minute (limita companiei: 30 de minute).";
    QTest::newRow("one failure within the limit")
        << failing(succeeded(20 * 60), 1, "(getOrders) EROARE! StatusCode = 503") << false << syncOk
        << "Ultima preluare " + lastFailure + " a esuat: (getOrders) EROARE! StatusCode = 503";
    QTest::newRow("two failures within the limit") << failing(succeeded(35 * 60), 2, "Timp depasit") << false << syncOk
                                                   << "Ultimele 2 preluari au esuat; ultima " + lastFailure + ": Timp depasit";
    // Three failures stall even though the last success, 50 minutes ago, is within the hour.
    QTest::newRow("three failures within the limit") << failing(succeeded(50 * 60), 3, "Timp depasit") << true << syncOk
                                                     << "Atentie: ultimele 3 preluari au esuat; ultima " + lastFailure
                                                            + ": Timp depasit";
    // Both causes join in one detail, the age first and the failures after it; the newline and
    // indentation inside the error collapse to a single space.
    QTest::newRow("stale and failing") << failing(succeeded(2 * 86400 + 60), 25, "Token invalid\n  (ERROR_BAD_TOKEN)")
                                       << true << syncOk
                                       << "Atentie: nicio preluare reusita de 2 zile (limita implicita: 60 de minute). "
                                          "Ultimele 25 de preluari au esuat; ultima " + lastFailure
                                              + ": Token invalid (ERROR_BAD_TOKEN)";
}

void TstFetchHealth::judge()
{
    QFETCH(Facts, facts);
    QFETCH(bool, stalled);
    QFETCH(QString, lastSuccess);
    QFETCH(QString, detail);
    const FetchHealth h = FetchHealth::judge(facts);
    QCOMPARE(h.stalled, stalled);
    QVERIFY(h.known);
    QCOMPARE(h.lastSuccess, lastSuccess);
    // The warning's first word names it; a note of failures that do not stall yet does not.
    QCOMPARE(h.detail.startsWith(QStringLiteral("Atentie: ")), stalled);
    QCOMPARE(h.detail, detail);
    // text() adds the detail on a second line only when there is one.
    QCOMPARE(h.text(), detail.isEmpty() ? lastSuccess : lastSuccess + "\n" + detail);
}

// The rows show the Romanian rule: 1 takes the singular; 2 to 19 and 101 to 119 take the plain
// plural. Numbers whose last two digits are 00 or 20 to 99 take "de": 20, 100 and 120 do, while
// 1005 ends in 05 and does not.
void TstFetchHealth::count_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("one") << qint64(1) << "1 minut";
    QTest::newRow("two") << qint64(2) << "2 minute";
    QTest::newRow("nineteen") << qint64(19) << "19 minute";
    QTest::newRow("twenty") << qint64(20) << "20 de minute";
    QTest::newRow("ninety-nine") << qint64(99) << "99 de minute";
    QTest::newRow("a hundred") << qint64(100) << "100 de minute";
    QTest::newRow("a hundred and one") << qint64(101) << "101 minute";
    QTest::newRow("a hundred and nineteen") << qint64(119) << "119 minute";
    QTest::newRow("a hundred and twenty") << qint64(120) << "120 de minute";
    QTest::newRow("a thousand and five") << qint64(1005) << "1005 minute";
}

void TstFetchHealth::count()
{
    QFETCH(qint64, n);
    QFETCH(QString, text);
    QCOMPARE(CountText::of(n, QStringLiteral("minut"), QStringLiteral("minute")), text);
}

void TstFetchHealth::duration_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    // The unit is chosen by the size of the span: below two hours it is minutes, below two days
    // hours, otherwise days, and each is rounded down. So 90 s gives 1 minute, 7199 s gives 119
    // minutes, and 172799 s gives 47 hours.
    QTest::newRow("a minute and a half") << qint64(90) << "1 minut";
    QTest::newRow("just under two hours") << qint64(2 * 3600 - 1) << "119 minute";
    QTest::newRow("two hours") << qint64(2 * 3600) << "2 ore";
    QTest::newRow("twenty-three hours") << qint64(23 * 3600 + 3599) << "23 de ore";
    QTest::newRow("just under two days") << qint64(48 * 3600 - 1) << "47 de ore";
    QTest::newRow("two days") << qint64(48 * 3600) << "2 zile";
    // Days are the largest unit: a year is still written as 365 days.
    QTest::newRow("a year") << qint64(365 * 86400) << "365 de zile";
}

void TstFetchHealth::duration()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(FetchHealth::duration(seconds), text);
}

// Histories written as the fetches write them (times relative to now on the server's clock), and
// what the one statement makes of them. Each history row: minutes ago it ended, its program and
// its error ("" for a good fetch); it started a minute before it ended.
void TstFetchHealth::read_data()
{
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QString>("limit");   // config_kalvora.alerta_preluare_minute; "" leaves it null
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<int>("failedInARow");
    QTest::addColumn<QString>("source");   // of the latest good fetch
    QTest::addColumn<qint64>("minutesSince");
    QTest::addColumn<QString>("lastError");

    QTest::newRow("empty history") << QStringList() << "" << false << 0 << "" << qint64(0) << "";
    QTest::newRow("recent success")
        << QStringList{"200|wkalvora|", "10|wkalvora-sync|"} << "" << false << 0 << "wkalvora-sync" << qint64(10) << "";
    // The latest good fetch is the one 185 minutes ago by wkalvora, not the older one by the sync,
    // and 185 minutes is past the 60-minute default.
    QTest::newRow("stale") << QStringList{"500|wkalvora-sync|", "185|wkalvora|"} << "" << true << 0 << "wkalvora"
                           << qint64(185) << "";
    QTest::newRow("stale, within the company's limit")
        << QStringList{"185|wkalvora-sync|"} << "240" << false << 0 << "wkalvora-sync" << qint64(185) << "";
    // Only failures after the latest success count: "vechi", 90 minutes ago, is left out, so A, B
    // and C make three and stall. The last error is C, the newest.
    QTest::newRow("failures after the success are counted, older ones not")
        << QStringList{"90|wkalvora-sync|vechi", "50|wkalvora-sync|", "40|wkalvora-sync|A", "25|wkalvora|B",
                       "10|wkalvora-sync|C"}
        << "" << true << 3 << "wkalvora-sync" << qint64(50) << "C";
    QTest::newRow("a success after failures clears them")
        << QStringList{"40|wkalvora-sync|A", "25|wkalvora-sync|B", "5|wkalvora|"} << "" << false << 0 << "wkalvora"
        << qint64(5) << "";
    // With no success the source stays empty and minutesSince is not checked; the failures stall
    // because nothing ever succeeded.
    QTest::newRow("never succeeded") << QStringList{"30|wkalvora-sync|A", "15|wkalvora-sync|B"} << "" << true << 2 << ""
                                     << qint64(0) << "B";
}

void TstFetchHealth::read()
{
    QFETCH(QStringList, history);
    QFETCH(QString, limit);
    QFETCH(bool, stalled);
    QFETCH(int, failedInARow);
    QFETCH(QString, source);
    QFETCH(qint64, minutesSince);
    QFETCH(QString, lastError);

    // Each row gets a fresh database and connection, so no history carries over into the next row.
    TestDb erp;
    PgConnection conKyv(QStringLiteral("conKyv"));
    erp.configure(conKyv);
    erp.setServiceConfig(QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("t"));
    // An empty limit leaves the column null, which read reports as no company limit and the
    // default minutes.
    if (!limit.isEmpty())
        conKyv.exec("update config_kalvora set alerta_preluare_minute = $1::integer",
                    {PgParam::from(limit, FieldType::LongText)});
    for (const QString &row : history) {
        const QStringList f = row.split(u'|');
        // Times come from localtimestamp, so ages follow the server's clock; $1 is used twice to
        // end each fetch a minute after it starts. nullif turns an empty error into null, which
        // marks the fetch as good.
        conKyv.exec("insert into log_kalvora_preluare (data_start, data_sfarsit, sursa, pagini, comenzi_preluate, eroare) "
                    "values (localtimestamp - make_interval(mins => $1::integer + 1), "
                    "localtimestamp - make_interval(mins => $1::integer), $2, 1, 0, nullif($3, ''))",
                    {PgParam::from(f[0], FieldType::LongText), PgParam::from(f[1], FieldType::LongText),
                     PgParam::from(f[2], FieldType::LongText)});
    }

    const FetchHealth h = FetchHealth::read(conKyv);
    // Any row at all counts as a fetch, including one that failed.
    QCOMPARE(h.facts.anyFetch, !history.isEmpty());
    QCOMPARE(h.stalled, stalled);
    QCOMPARE(h.facts.failedInARow, failedInARow);
    QCOMPARE(h.facts.lastSuccessSource, source);
    QCOMPARE(h.facts.lastError, lastError);
    QCOMPARE(h.limitFromCompany, !limit.isEmpty());
    QCOMPARE(h.limitMinutes, limit.isEmpty() ? FetchHealth::defaultLimitMinutes : limit.toInt());
    // The age lies between the minutes given and one minute more, because the read runs a moment
    // after the insert.
    if (!source.isEmpty()) {
        // The age by the server's clock: the statement ran a moment after the rows were written.
        QVERIFY2(h.facts.secondsSinceSuccess >= minutesSince * 60 && h.facts.secondsSinceSuccess < minutesSince * 60 + 60,
                 qPrintable(QString::number(h.facts.secondsSinceSuccess)));
        // The expected text is the end time of the newest good fetch, chosen by its start and
        // formatted to whole seconds.
        QCOMPARE(h.facts.lastSuccessAt,
                 erp.scalar("select to_char(data_sfarsit, 'DD.MM.YYYY HH24:MI:SS') from log_kalvora_preluare "
                            "where eroare is null order by data_start desc limit 1"));
    } else {
        QVERIFY(h.facts.lastSuccessAt.isEmpty());
    }
    // The failure time is the latest start over all rows; in these rows the failures always come
    // after any success, so the newest row is the last failure.
    if (failedInARow > 0)
        QCOMPARE(h.facts.lastFailureAt,
                 erp.scalar("select to_char(max(data_start), 'DD.MM.YYYY HH24:MI:SS') from log_kalvora_preluare"));
}

void TstFetchHealth::readFailsWithTheDatabasesMessage()
{
    // A database that an earlier version made has no limit column yet: the read says what is
    // missing instead of judging without it.
    TestDb erp;
    erp.exec(QStringLiteral("alter table config_kalvora drop column alerta_preluare_minute"));
    PgConnection conKyv(QStringLiteral("conKyv"));
    erp.configure(conKyv);
    try {
        FetchHealth::read(conKyv);
        // QFAIL records the failure and returns instead of throwing, so the catch below cannot
        // swallow it.
        QFAIL("the read did not fail");
    } catch (const AppError &e) {
        // Only the missing column's name is required in the database's message, not its exact
        // wording.
        QVERIFY2(e.message().contains(QStringLiteral("alerta_preluare_minute")), qPrintable(e.message()));
    }
}

int main(int argc, char **argv)
{
    // A QCoreApplication without a GUI is created before qExec runs the test slots.
    QCoreApplication app(argc, argv);
    TstFetchHealth test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fetchhealth.moc"
