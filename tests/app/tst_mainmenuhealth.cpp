// The main menu after login tells when the company's orders were last fetched and warns when
// that is too old or the latest fetches failed: the fetch history is written on the test cluster
// as the fetches write it, set back in time, and the menu is read as the operator reads it.

#include "DialogRecorder.h"
#include "KalvoraTestMain.h"
#include "ProgramFixture.h"
#include "SaveShot.h"
#include "TestCluster.h"
#include "TfMenuKalvora.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "TfrmLogin.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

const QColor kNavy(0, 0, 128);
const QColor kWarning(176, 0, 0);

QLabel *healthLabel()
{
    return fMenuKalvora->findChild<QLabel *>(QStringLiteral("LabelStarePreluare"));
}

// The label as read: the invisible break opportunities it puts into long words left out.
QString shown()
{
    return healthLabel()->text().remove(QChar(0x200B));
}

QColor colourShown()
{
    return healthLabel()->palette().color(QPalette::WindowText);
}

// Fetch history rows as "minutes ago it ended|program|error" ("" for a good fetch), each started
// a minute before it ended; written through the program's own connection, whose clock and zone
// the menu reads them with.
void writeHistory(const QStringList &history)
{
    for (const QString &row : history) {
        const QStringList f = row.split(u'|');
        dmCon->conKyv.exec("insert into log_kalvora_preluare (data_start, data_sfarsit, sursa, pagini, comenzi_preluate, eroare) "
                           "values (localtimestamp - make_interval(mins => $1::integer + 1), "
                           "localtimestamp - make_interval(mins => $1::integer), $2, 1, 0, nullif($3, ''))",
                           {PgParam::from(f[0], FieldType::LongText), PgParam::from(f[1], FieldType::LongText),
                            PgParam::from(f[2], FieldType::LongText)});
    }
}

// The operator logs in; the login dialog itself is another test's matter.
void logIn(DialogRecorder &rec, const QString &database)
{
    rec.onModal = [database](QDialog &dialog) {
        if (&dialog != frmLogin)
            return int(QDialog::Rejected);
        dmCon->glDataBase = database;
        dmCon->glUser = QStringLiteral("ion");
        return int(QDialog::Accepted);
    };
    fMenuKalvora->findChild<QPushButton *>(QStringLiteral("ButtonLogin"))->click();
}

} // namespace

class TstMainMenuHealth : public QObject
{
    Q_OBJECT
private slots:
    void shownAfterLogin_data();
    void shownAfterLogin();
    void refreshedWhenTheMenuIsActiveAgain();
    void timerReadsWithoutHoldingASession();
    void unreadableHistoryShowsInTheLabel();
};

void TstMainMenuHealth::shownAfterLogin_data()
{
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QString>("limit");   // config_kalvora.alerta_preluare_minute; "" leaves it null
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<QString>("text");    // %ok: when the latest good fetch ended; %fail: when the latest failed one started

    QTest::newRow("no fetch yet") << QStringList() << "" << false << "Nicio preluare de comenzi inregistrata pana acum.";
    QTest::newRow("recent success by the sync")
        << QStringList{"5|wkalvora-sync|"} << "" << false
        << "Ultima preluare reusita: %ok (sincronizarea automata wkalvora-sync)";
    QTest::newRow("history set back three hours")
        << QStringList{"300|wkalvora-sync|", "185|wkalvora|"} << "" << true
        << "Ultima preluare reusita: %ok (ecranul de preluare wkalvora)\n"
           "Atentie: nicio preluare reusita de 3 ore (limita implicita: 60 de minute).";
    QTest::newRow("the last runs failed")
        << QStringList{"20|wkalvora|", "17|wkalvora-sync|Timp depasit", "14|wkalvora-sync|Timp depasit",
                       "11|wkalvora-sync|Timp depasit", "8|wkalvora-sync|Timp depasit",
                       "2|wkalvora-sync|(getOrders) EROARE! StatusCode = 503, Content = <html>Service Unavailable</html>"}
        << "" << true
        << "Ultima preluare reusita: %ok (ecranul de preluare wkalvora)\n"
           "Atentie: ultimele 5 preluari au esuat; ultima (%fail, sincronizarea automata wkalvora-sync): "
           "(getOrders) EROARE! StatusCode = 503, Content = <html>Service Unavailable</html>";
    QTest::newRow("stale, and the company allows it") << QStringList{"185|wkalvora-sync|"} << "240" << false
                                                      << "Ultima preluare reusita: %ok (sincronizarea automata wkalvora-sync)";
    QTest::newRow("recent by the default, late by the company's limit")
        << QStringList{"45|wkalvora-sync|"} << "30" << true
        << "Ultima preluare reusita: %ok (sincronizarea automata wkalvora-sync)\n"
           "Atentie: nicio preluare reusita de 45 de minute (limita companiei: 30 de minute).";
    QTest::newRow("never succeeded") << QStringList{"16|wkalvora-sync|Token invalid"} << "" << true
                                     << "Nicio preluare reusita de comenzi pana acum.\n"
                                        "Atentie: nicio preluare nu a reusit inca. Ultima preluare (%fail, sincronizarea "
                                        "automata wkalvora-sync) a esuat: Token invalid";
}

void TstMainMenuHealth::shownAfterLogin()
{
    QFETCH(QStringList, history);
    QFETCH(QString, limit);
    QFETCH(bool, stalled);
    QFETCH(QString, text);

    TestDb erp;
    erp.setServiceConfig(QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("t"));
    if (!limit.isEmpty())
        erp.exec(QStringLiteral("update config_kalvora set alerta_preluare_minute = %1").arg(limit.toInt()));
    ProgramFixture fx(erp);
    fMenuKalvora->show();
    QVERIFY(QTest::qWaitForWindowExposed(fMenuKalvora));
    writeHistory(history);
    QVERIFY(!healthLabel()->isVisible());   // nothing before the login

    logIn(fx.rec, erp.name());
    QVERIFY(healthLabel()->isVisible());
    text.replace(QStringLiteral("%ok"), erp.scalar("select to_char(data_sfarsit, 'DD.MM.YYYY HH24:MI:SS') from "
                                                   "log_kalvora_preluare where eroare is null order by data_start desc limit 1"));
    text.replace(QStringLiteral("%fail"),
                 erp.scalar("select to_char(max(data_start), 'DD.MM.YYYY HH24:MI:SS') from log_kalvora_preluare"));
    QCOMPARE(shown(), text);
    QCOMPARE(colourShown(), stalled ? kWarning : kNavy);
    if (QByteArray(QTest::currentDataTag()) == "the last runs failed")
        saveShot(fMenuKalvora, QStringLiteral("main_menu_fetch_stalled"));
    QVERIFY(fx.rec.errors.isEmpty());
}

void TstMainMenuHealth::refreshedWhenTheMenuIsActiveAgain()
{
    TestDb erp;
    ProgramFixture fx(erp);
    fMenuKalvora->show();
    QVERIFY(QTest::qWaitForWindowActive(fMenuKalvora));
    writeHistory({"3|wkalvora-sync|"});
    logIn(fx.rec, erp.name());
    QCOMPARE(colourShown(), kNavy);
    const QString before = shown();

    // Away on the import screen while three syncs fail; back on the menu, it says so.
    fMenuKalvora->findChild<QPushButton *>(QStringLiteral("ButtonPreluareCmd"))->click();
    QVERIFY(QTest::qWaitForWindowActive(fKalvoraImportCmdC));
    writeHistory({"2|wkalvora-sync|A", "1|wkalvora-sync|B", "0|wkalvora-sync|Ultima eroare"});
    QCOMPARE(shown(), before);
    fMenuKalvora->activateWindow();
    QTRY_VERIFY2(shown().contains(QStringLiteral("Atentie: ultimele 3 preluari au esuat;")), qPrintable(shown()));
    QVERIFY(shown().endsWith(QStringLiteral(": Ultima eroare")));
    QCOMPARE(colourShown(), kWarning);
    QVERIFY(fx.rec.errors.isEmpty());
}

void TstMainMenuHealth::timerReadsWithoutHoldingASession()
{
    TestDb erp;
    ProgramFixture fx(erp);
    fMenuKalvora->show();
    QVERIFY(QTest::qWaitForWindowExposed(fMenuKalvora));
    writeHistory({"10|wkalvora-sync|"});
    auto *timer = fMenuKalvora->findChild<QTimer *>(QStringLiteral("TimerStarePreluare"));
    QVERIFY(timer);
    QVERIFY(!timer->isActive());   // nothing to read before a login
    logIn(fx.rec, erp.name());
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 60 * 1000);
    QCOMPARE(colourShown(), kNavy);

    // The same reads, sooner: the session goes after each, and the next read connects again.
    dmCon->conKyv.setReleaseDelay(50);
    timer->setInterval(300);
    erp.exec(QStringLiteral("update log_kalvora_preluare set data_start = data_start - interval '4 hours', "
                            "data_sfarsit = data_sfarsit - interval '4 hours'"));
    QTRY_COMPARE(colourShown(), kWarning);
    QVERIFY2(shown().contains(QStringLiteral("Atentie: nicio preluare reusita de 4 ore")), qPrintable(shown()));
    const int connects = dmCon->conKyv.connectCount();
    QTRY_VERIFY(dmCon->conKyv.connectCount() >= connects + 2);
    QTRY_VERIFY(!dmCon->conKyv.isConnected());

    // A hidden menu is read by nobody: the timer reads nothing.
    fMenuKalvora->hide();
    QTRY_VERIFY(!dmCon->conKyv.isConnected());
    const int hiddenConnects = dmCon->conKyv.connectCount();
    QTest::qWait(3 * timer->interval());
    QCOMPARE(dmCon->conKyv.connectCount(), hiddenConnects);
    QVERIFY(fx.rec.errors.isEmpty());
}

void TstMainMenuHealth::unreadableHistoryShowsInTheLabel()
{
    TestDb erp;
    ProgramFixture fx(erp);
    // The company's server stops answering (a closed port on this machine): no box, the label says it.
    dmCon->conKyv.setServer(QStringLiteral("127.0.0.1"));
    dmCon->conKyv.setPort(1);
    fMenuKalvora->show();
    QVERIFY(QTest::qWaitForWindowExposed(fMenuKalvora));
    logIn(fx.rec, erp.name());
    QVERIFY2(shown().startsWith(QStringLiteral("Starea preluarilor nu a putut fi citita: ")), qPrintable(shown()));
    QVERIFY2(shown().contains(QStringLiteral("127.0.0.1")), qPrintable(shown()));
    QCOMPARE(colourShown(), kNavy);
    QVERIFY(fx.rec.errors.isEmpty());

    // The server answers again: the next read shows the history.
    erp.configure(dmCon->conKyv);
    fMenuKalvora->refreshFetchHealth();
    QCOMPARE(shown(), QStringLiteral("Nicio preluare de comenzi inregistrata pana acum."));
}

WK_TEST_MAIN(TstMainMenuHealth)
#include "tst_mainmenuhealth.moc"
