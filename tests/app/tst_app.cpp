/*
 * Qt Test cases for the GUI program: the title taken from the executable's name, how handler
 * errors are shown, the main menu's states, window and message-box owners, and the program's exit
 * codes. Each test makes its own DialogRecorder, from which the checks read the errors, messages,
 * titles and modal count recorded, and whose onModal and onBox hooks are set to answer dialogs.
 * Most tests make a KalvoraProgram and call createAll() before using the global form pointers.
 */
#include "DialogRecorder.h"
#include "KalvoraTestMain.h"
#include "SaveShot.h"
#include "KalvoraProgram.h"
#include "TfMenuKalvora.h"
#include "TdmCon.h"
#include "TfArticolCauta.h"
#include "TfKalvoraImportCmdC.h"
#include "TfrmLogin.h"
#include "ApplicationTitle.h"
#include "Dialogs.h"
#include "Guarded.h"

#include <QFrame>
#include <QWindow>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

class TstApp : public QObject
{
    Q_OBJECT
private slots:
    void titleFromExecutableName_data();
    void titleFromExecutableName();
    void errorDisplay_data();
    void errorDisplay();
    void handlerErrorSkipsTheRest();
    void mainMenuStates();
    void importScreenIsOneInstance();
    void windowsStayAboveMainMenu();
    void messageBoxOwner_data();
    void messageBoxOwner();
    void startUpErrorExitsWithOne();
    void normalCloseExitsWithZero();
};

void TstApp::titleFromExecutableName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    // The rows expect the name up to its first full stop, with every letter after the first
    // lowered and the first kept as it is: "WKALVORA-TEST.EXE" gives "Wkalvora-test", "wKalvora"
    // gives "wkalvora".
    QTest::newRow("windows executable") << "C:/Program Files/KYV/wKalvora.exe" << "wkalvora";
    QTest::newRow("linux executable") << "/usr/bin/wKalvora" << "wkalvora";
    QTest::newRow("several full stops") << "/x/wKalvora.test.v2.exe" << "wkalvora";
    QTest::newRow("capitals") << "/x/WKALVORA-TEST.EXE" << "Wkalvora-test";
    QTest::newRow("one letter") << "/x/K.exe" << "K";
    QTest::newRow("letters beyond ASCII") << "/x/ÎMPORT.exe" << "Împort";
}

void TstApp::titleFromExecutableName()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle::fromExecutablePath(path), title);
}

void TstApp::errorDisplay_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The rows follow SyncReport::withFullStop's rule: a stop is added only after a character
    // sorting above '.'; ',' sorts before it, '/' after.
    QTest::newRow("letter") << "Companie inexistenta" << "Companie inexistenta.";
    QTest::newRow("digit") << "Cod 5" << "Cod 5.";
    QTest::newRow("full stop") << "Nu aveti inregistrari." << "Nu aveti inregistrari.";
    QTest::newRow("exclamation") << "Atentie!" << "Atentie!";
    QTest::newRow("parenthesis") << "Eroare (x)" << "Eroare (x)";
    QTest::newRow("comma sorts before") << "a," << "a,";
    QTest::newRow("slash sorts after") << "cale/" << "cale/.";
    QTest::newRow("empty") << "" << "";
}

void TstApp::errorDisplay()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    DialogRecorder rec;
    // runGuarded catches the error, so the test goes on; the box must carry the current
    // application title.
    runGuarded([&] { throw AppError(message); });
    QCOMPARE(rec.errors, QStringList{shown});
    QCOMPARE(rec.titles, QStringList{ApplicationTitle::current()});
}

void TstApp::handlerErrorSkipsTheRest()
{
    DialogRecorder rec;
    QPushButton b;
    int steps = 0;
    // guarded() drops clicked's bool argument. The second increment is never reached: two clicks
    // give two steps and two boxes.
    QObject::connect(&b, &QPushButton::clicked, &b, guarded([&] {
        ++steps;
        throw AppError(QStringLiteral("Eroare"));
        ++steps;
    }));
    b.click();
    b.click();
    QCOMPARE(steps, 2);
    QCOMPARE(rec.errors, (QStringList{"Eroare.", "Eroare."}));
}

void TstApp::mainMenuStates()
{
    DialogRecorder rec;
    KalvoraProgram program;
    program.createAll();
    fMenuKalvora->show();
    QVERIFY(QTest::qWaitForWindowExposed(fMenuKalvora));

    auto *login = fMenuKalvora->findChild<QPushButton *>("ButtonLogin");
    auto *panelLogin = fMenuKalvora->findChild<QFrame *>("PanelLogin");
    auto *panelMenu = fMenuKalvora->findChild<QFrame *>("PanelMenu");
    QVERIFY(login && panelLogin && panelMenu);
    QCOMPARE(fMenuKalvora->windowTitle(), QStringLiteral("fMenuKalvora"));
    // The main menu keeps its designed size.
    QCOMPARE(fMenuKalvora->size(), QSize(371, 368));
    QVERIFY(panelLogin->isVisible());
    QVERIFY(!panelMenu->isVisible());
    QCOMPARE(panelLogin->geometry(), QRect(0, 0, 371, 49));
    QCOMPARE(fMenuKalvora->findChild<QLabel *>("Label1")->text(), QStringLiteral("wKalvora v. 2025.04.17"));
    QCOMPARE(fMenuKalvora->findChild<QLabel *>("Label2")->text(), QStringLiteral("wKalvora v. 2025.04.17"));
    saveShot(fMenuKalvora, "main_menu_logged_out");

    // The version label follows the right edge.
    auto *version = fMenuKalvora->findChild<QLabel *>("Label1");
    // At width 371 the right edge is 13 pixels in from the window's edge; widened by 100 it moves
    // to 458, keeping the same distance.
    QCOMPARE(version->geometry().right(), 358);
    fMenuKalvora->resize(471, 368);
    QCOMPARE(version->geometry().right(), 458);
    // Restored so the later geometry checks compare with the designed size.
    fMenuKalvora->resize(371, 368);

    // Closing the login dialog any number of times leaves the login button.
    for (int i = 0; i < 2; ++i) {
        login->click();
        QVERIFY(panelLogin->isVisible());
        QVERIFY(!panelMenu->isVisible());
    }
    QCOMPARE(rec.modalCount, 2);

    // Only the login dialog is accepted, after filling dmCon's database and user as a real login
    // would; any other modal dialog is rejected.
    rec.onModal = [](QDialog &dialog) {
        if (&dialog != frmLogin)
            return int(QDialog::Rejected);
        dmCon->glDataBase = QStringLiteral("kyv_firma_demo");
        dmCon->glUser = QStringLiteral("Ion.Pop");
        return int(QDialog::Accepted);
    };
    login->click();
    QVERIFY(!panelLogin->isVisible());
    QVERIFY(panelMenu->isVisible());
    // Once logged in, the menu panel fills the whole window.
    QCOMPARE(panelMenu->geometry(), QRect(0, 0, 371, 368));
    QCOMPARE(fMenuKalvora->findChild<QLabel *>("LabelDataBase")->text(), QStringLiteral("kyv_firma_demo"));
    QCOMPARE(fMenuKalvora->findChild<QLabel *>("LabelUser")->text(), QStringLiteral("User Ion.Pop"));
    QVERIFY(fMenuKalvora->findChild<QLabel *>("Label2")->isVisible());
    saveShot(fMenuKalvora, "main_menu_logged_in");
    QVERIFY(rec.errors.isEmpty());
}

void TstApp::importScreenIsOneInstance()
{
    DialogRecorder rec;
    KalvoraProgram program;
    program.createAll();
    fMenuKalvora->show();
    auto *open = fMenuKalvora->findChild<QPushButton *>("ButtonPreluareCmd");
    // Kept to check that a second click shows the same object rather than a new one.
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    open->click();
    QVERIFY(screen->isVisible());
    open->click();
    QVERIFY(screen->isVisible());
    QCOMPARE(fMenuKalvora->findChildren<TfKalvoraImportCmdC *>().size(), 1);
    screen->close();
    QVERIFY(!screen->isVisible());
    QCOMPARE(fKalvoraImportCmdC, screen);   // closing only hides it
    open->click();
    QVERIFY(screen->isVisible());
}

void TstApp::windowsStayAboveMainMenu()
{
    DialogRecorder rec;
    KalvoraProgram program;
    program.createAll();
    fMenuKalvora->show();
    // Needs a window system that activates windows; the later ownership checks depend on it.
    QVERIFY(QTest::qWaitForWindowActive(fMenuKalvora));
    fMenuKalvora->findChild<QPushButton *>("ButtonPreluareCmd")->click();
    QVERIFY(QTest::qWaitForWindowActive(fKalvoraImportCmdC));

    // Owned by the main window, as windows of their own that the system keeps above their owner.
    QVERIFY(fKalvoraImportCmdC->isWindow());
    QCOMPARE(fKalvoraImportCmdC->parentWidget(), fMenuKalvora);
    QCOMPARE(fKalvoraImportCmdC->windowHandle()->transientParent(), fMenuKalvora->windowHandle());
    // X11 names the owner (WM_TRANSIENT_FOR) only of a dialog-type window; it keeps the buttons
    // of a normal window.
    QCOMPARE(fKalvoraImportCmdC->windowHandle()->type(), Qt::Dialog);
    // Dialog type is needed for the owner on X11, yet the minimize, maximize and close buttons
    // stay.
    QVERIFY(fKalvoraImportCmdC->windowFlags().testFlags(Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint));
    QCOMPARE(frmLogin->parentWidget(), fMenuKalvora);
    // The picker belongs to the screen it is opened from.
    QCOMPARE(fArticolCauta->parentWidget(), fKalvoraImportCmdC);

    // Both ways of closing the picker, accept and reject, must give activation back to the import
    // screen; QTRY waits because activation arrives through the event loop.
    for (int round = 0; round < 2; ++round) {
        fArticolCauta->show();
        QVERIFY(QTest::qWaitForWindowActive(fArticolCauta));
        QCOMPARE(fArticolCauta->windowHandle()->transientParent(), fKalvoraImportCmdC->windowHandle());
        if (round == 0)
            fArticolCauta->accept();   // "OK"
        else
            fArticolCauta->reject();   // the close box
        QTRY_COMPARE(QApplication::activeWindow(), fKalvoraImportCmdC);
    }
    QVERIFY(fKalvoraImportCmdC->isVisible());
}

void TstApp::messageBoxOwner_data()
{
    // "-" keeps the main menu hidden; with "" or "-" no window matches, so no window is active, as
    // when the operator is in another program.
    QTest::addColumn<QString>("active");   // the window the operator is in when the box opens
    QTest::addColumn<QString>("owner");    // objectName of the box's owner; empty: none
    QTest::newRow("import screen") << "fKalvoraImportCmdC" << "fKalvoraImportCmdC";
    QTest::newRow("main menu") << "fMenuKalvora" << "fMenuKalvora";
    QTest::newRow("article picker") << "fArticolCauta" << "fArticolCauta";
    QTest::newRow("in another program") << "" << "fMenuKalvora";
    QTest::newRow("in another program, main menu hidden") << "-" << "";
}

// The program's own message box, shown for real and closed by the test.
void TstApp::messageBoxOwner()
{
    QFETCH(QString, active);
    QFETCH(QString, owner);
    DialogRecorder rec;
    KalvoraProgram program;
    program.createAll();
    if (active != "-") {
        fMenuKalvora->show();
        QVERIFY(QTest::qWaitForWindowActive(fMenuKalvora));
    }
    fKalvoraImportCmdC->show();
    QVERIFY(QTest::qWaitForWindowExposed(fKalvoraImportCmdC));
    if (active == "fArticolCauta")
        fArticolCauta->show();
    QWidget *activeWidget = nullptr;
    // Matched by objectName; for "" and "-" activeWidget stays null.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == active)
            activeWidget = w;
    QApplication::setActiveWindow(activeWidget);
    QTRY_COMPARE(QApplication::activeWindow(), activeWidget);

    // A text no objectName uses, so a box never shown cannot pass for an expected owner.
    QString shownOwner = QStringLiteral("(box never shown)");
    rec.onBox = [&](QWidget &box) {
        shownOwner = box.parentWidget() ? box.parentWidget()->objectName() : QString();
        if (box.parentWidget())
            QCOMPARE(box.windowHandle()->transientParent(), box.parentWidget()->windowHandle());
        box.close();
    };
    Dialogs::showMessage(QStringLiteral("Sfarsit preluare comenzi"));
    QCOMPARE(shownOwner, owner);
    QCOMPARE(rec.messages, QStringList{"Sfarsit preluare comenzi"});
    if (active == "fArticolCauta")
        fArticolCauta->hide();
}

void TstApp::startUpErrorExitsWithOne()
{
    DialogRecorder rec;
    // run() must return 1 when the start-up function throws, and show the error once, ending in a
    // full stop.
    const int code = KalvoraProgram::run([] { throw AppError(QStringLiteral("Nu se poate porni")); });
    QCOMPARE(code, 1);
    QCOMPARE(rec.errors, QStringList{"Nu se poate porni."});
}

void TstApp::normalCloseExitsWithZero()
{
    DialogRecorder rec;
    KalvoraProgram program;
    bool importOpenAtClose = false;
    // A zero-time timer fires once run()'s event loop starts, after createAll(); closing the main
    // menu must end with 0 even while the import screen is open.
    QTimer::singleShot(0, [&] {
        fKalvoraImportCmdC->show();
        importOpenAtClose = fKalvoraImportCmdC->isVisible();
        fMenuKalvora->close();
    });
    const int code = KalvoraProgram::run([&program] { program.createAll(); });
    QCOMPARE(code, 0);
    QVERIFY(importOpenAtClose);
    QVERIFY(rec.errors.isEmpty());
}

WK_TEST_MAIN(TstApp)
#include "tst_app.moc"
