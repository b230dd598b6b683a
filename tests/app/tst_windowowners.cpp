#include "DialogRecorder.h"
#include "KalvoraTestMain.h"
#include "OrderServiceProcess.h"
#include "ServiceOrder.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TfMenuKalvora.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "TfrmLogin.h"
#include "ApplicationTitle.h"
#include "DataGrid.h"
#include "DbDateEdit.h"
#include "EllipsisEdit.h"
#include "GridTableView.h"

#include <QDateTime>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Runs under a real X server with a window manager (tests/support/with-window-manager.sh) and
// reads what the window manager reads: the owner each window names (WM_TRANSIENT_FOR) and the
// stacking order it keeps (_NET_CLIENT_LIST_STACKING, bottom first) after the operator went back
// to the main menu, or to the window a dialog was opened from.
namespace {

const QString kPassword = QStringLiteral("Parola-1");
constexpr qint64 kImportedOrder = 9200000001;
constexpr qint64 kFetchedOrder = 9300000001;
constexpr int kWmWaitMs = 5000;

QString run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return QString();
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The window ids an xprop line of type WINDOW lists, in its order.
QList<WId> windowIds(const QString &xpropLine)
{
    QList<WId> ids;
    const int hash = int(xpropLine.indexOf(u'#'));
    if (hash < 0)
        return ids;
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (const QRegularExpressionMatch &m : hex.globalMatch(xpropLine.mid(hash)))
        ids << WId(m.captured().toULongLong(nullptr, 16));
    return ids;
}

WId transientFor(WId window)
{
    const QList<WId> ids = windowIds(run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window),
                                                                   QStringLiteral("WM_TRANSIENT_FOR")}));
    return ids.isEmpty() ? 0 : ids.first();
}

QList<WId> stacking()
{
    return windowIds(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")}));
}

WId activeWindow()
{
    const QList<WId> ids = windowIds(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")}));
    return ids.isEmpty() ? 0 : ids.first();
}

QString hex(WId id)
{
    return QStringLiteral("0x") + QString::number(id, 16);
}

// A window by its name, a message box (which has none) by its class.
QString nameOf(const QWidget &w)
{
    return w.objectName().isEmpty() ? QString::fromLatin1(w.metaObject()->className()) : w.objectName();
}

QWidget *topLevelNamed(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

void type(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    edit->insert(text);
}

} // namespace

class TstWindowOwners : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ownedWindowStaysAboveItsOwner_data();
    void ownedWindowStaysAboveItsOwner();

private:
    // What the window manager said about the window under test while it showed.
    struct Seen
    {
        bool shown = false;
        QString problems;   // one line per thing wrong, empty when all was right
        QStringList report; // what was read, for the log
    };

    void inspect(QWidget &window);
    void whenModalShows(QDialog &dialog);
    void step(const QString &name);

    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<TestDb> dir, erp;
    std::unique_ptr<OrderServiceProcess> service;
    std::unique_ptr<DialogRecorder> rec;
    std::unique_ptr<KalvoraProgram> program;

    QString target;   // objectName of the window under test
    QString owner;    // objectName of the window it must name
    Seen seen;
};

void TstWindowOwners::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(!windowIds(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})).isEmpty(),
             "no window manager runs on this display");
}

void TstWindowOwners::init()
{
    config = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
    dir = std::make_unique<TestDb>(QStringLiteral("tpl_dir"));
    erp = std::make_unique<TestDb>(QStringLiteral("tpl_erp"));
    const TestCluster &cl = TestCluster::instance();
    dir->exec(QStringLiteral("insert into m_firma(nume_firma, ip, port, db_name, activ, m_site, pw_hash_type) values"
                             " ('ACME', '%1', %2, '%3', true, false, 'HashSHA2')")
                  .arg(cl.host()).arg(cl.port()).arg(erp->name()));
    // The user ion may run the program; an order imported yesterday as KV1 with two positions.
    erp->exec(QStringLiteral(R"(
        insert into emitent(emitent, operator_parola, eu_punct_lucru)
          values ('ion', encode(sha256(convert_to('%1', 'UTF8')), 'hex'), 'PL-Centru');
        insert into aplicatie_mob(aplicatie_mob, activ) values (upper('%2'), true);
        insert into aplicatie_mob_emitent(aplicatie_mob, emitent, rol) values (upper('%2'), 'ion', 'operator');
        insert into eu(denumire, jas_ip) values ('Firma Demo SRL', '10.1.2.3:8080');
        insert into partener(partener) values ('Client SRL');
        insert into articol(articol, um, cod_art, da_nu_stocabil, discontinued) values
          ('Lampa birou', 'buc', 'LMP-1', true, false), ('Transport', 'serv', 'TRP', false, false);
        insert into log_kalvora(id_doc, cmd_c_json, data_confirmare_cmd_c, data_creare, id_doc_extern, sursa_cmd) values
          (%3, '{"order_id": %3, "products": []}', current_date - 1 + time '09:00', current_date - 1, 'WEB-1', 'shop');
        insert into doc(data_doc, tip_doc, nr_doc, partener, emitent, id_doc_kalvora) values
          (current_date, 'CMDC', 'KV1', 'Client SRL', 'ion', %3);
        insert into doc_poz(data_doc, tip_doc, nr_doc, scv, articol, cantitate, pret_brut, cota_tva) values
          (current_date, 'CMDC', 'KV1', 1, 'Lampa birou', 1, 120, 19),
          (current_date, 'CMDC', 'KV1', 2, 'Transport', 1, 15, 19);)")
                  .arg(kPassword, ApplicationTitle::current())
                  .arg(kImportedOrder));
    // The service holds one new order, of a code the ERP does not know: it fails to import and
    // asks for a mapping.
    service = std::make_unique<OrderServiceProcess>();
    service->setOrders(QJsonArray{ServiceOrder::json(kFetchedOrder, QDateTime::currentSecsSinceEpoch() - 3600,
                                                     {QStringLiteral("SKU-9001")})});
    erp->setServiceConfig(service->url(), service->token());

    rec = std::make_unique<DialogRecorder>();
    rec->onModal = [this](QDialog &dialog) {
        QTimer::singleShot(0, &dialog, [this, &dialog] { whenModalShows(dialog); });
        // Whatever happens in there, a modal window never waits for a person.
        QTimer::singleShot(DialogRecorder::boxBoundMs, &dialog, [&dialog] { dialog.reject(); });
        return dialog.exec();
    };
    rec->onBox = [this](QWidget &box) {
        if (nameOf(box) == target)
            inspect(box);
        box.close();
    };
    program = std::make_unique<KalvoraProgram>();
    program->createAll();
    dmCon->conKyvMob.setServer(cl.host());
    dmCon->conKyvMob.setPort(cl.port());
    dmCon->conKyvMob.setDatabase(dir->name());
    seen = Seen();
}

void TstWindowOwners::cleanup()
{
    program.reset();
    rec.reset();
    service.reset();
    erp.reset();
    dir.reset();
    config.reset();
}

// Inside a modal window's own loop: the window under test is inspected, then the operator does
// what the window is there for (logs in) or closes it.
void TstWindowOwners::whenModalShows(QDialog &dialog)
{
    if (!QTest::qWaitForWindowExposed(&dialog))
        return;
    if (dialog.objectName() == target)
        inspect(dialog);
    if (&dialog == frmLogin) {
        type(frmLogin->Edit1, QStringLiteral("ACME"));
        type(frmLogin->Edit2, QStringLiteral("ion"));
        type(frmLogin->Edit3, kPassword);
        QTest::mouseClick(frmLogin->Button1, Qt::LeftButton);
    } else if (dialog.objectName() == QLatin1String("fMapareArticole") && target == QLatin1String("fArticolCauta")) {
        auto *pick = dialog.findChild<QToolButton *>(QStringLiteral("ButtonAlegeArticol0"));
        if (pick)
            QTest::mouseClick(pick, Qt::LeftButton);
    }
    if (dialog.isVisible())
        dialog.reject();
}

// Reads the window's owner and its place in the stacking after its owner, then the main menu,
// were raised and activated as by a click of the operator.
void TstWindowOwners::inspect(QWidget &window)
{
    seen.shown = true;
    const WId id = window.winId();
    const auto fail = [this](const QString &what) { seen.problems += what + u'\n'; };
    if (!QTest::qWaitFor([id] { return stacking().contains(id); }, kWmWaitMs))
        return fail(QStringLiteral("the window manager never managed %1").arg(hex(id)));

    QWidget *ownerWidget = topLevelNamed(owner);
    if (!ownerWidget)
        return fail(QStringLiteral("no visible owner window named %1").arg(owner));
    const WId ownerId = ownerWidget->winId();
    const WId menuId = fMenuKalvora->winId();
    const WId named = transientFor(id);
    seen.report << QStringLiteral("%1 %2: WM_TRANSIENT_FOR %3 (%4 is %5, fMenuKalvora is %6)")
                       .arg(nameOf(window), hex(id), named ? hex(named) : QStringLiteral("none"), owner,
                            hex(ownerId), hex(menuId));
    if (named != ownerId)
        fail(QStringLiteral("%1 names %2 as its owner, not %3 (%4)")
                 .arg(nameOf(window), named ? hex(named) : QStringLiteral("no window"), owner, hex(ownerId)));
    // The chain of owners ends at the main menu, which names none.
    WId link = id;
    for (int hops = 0; hops < 5 && link && link != menuId; ++hops)
        link = transientFor(link);
    if (link != menuId)
        fail(QStringLiteral("the chain of owners of %1 does not end at fMenuKalvora").arg(nameOf(window)));
    if (transientFor(menuId) != 0)
        fail(QStringLiteral("fMenuKalvora names an owner"));

    QList<QWidget *> activated{ownerWidget};
    if (ownerWidget != fMenuKalvora)
        activated << fMenuKalvora;
    for (QWidget *other : activated) {
        const WId otherId = other->winId();
        other->raise();
        other->activateWindow();
        // The window manager answers the request when it gets to it: activated, or the activation
        // handed on to the modal window that blocks it.
        (void)QTest::qWaitFor([&] { const WId a = activeWindow(); return a == otherId || a == id; }, kWmWaitMs);
        QTest::qWait(300);
        const QList<WId> order = stacking();
        seen.report << QStringLiteral("after activating %1: stacking %2 (bottom first)")
                           .arg(nameOf(*other), [&] {
                               QStringList s;
                               for (WId w : order)
                                   s << hex(w);
                               return s.join(u' ');
                           }());
        const qsizetype mine = order.indexOf(id), theirs = order.indexOf(otherId);
        if (mine < 0 || theirs < 0)
            fail(QStringLiteral("%1 or %2 is missing from the stacking").arg(nameOf(window), nameOf(*other)));
        else if (mine < theirs)
            fail(QStringLiteral("%1 went below %2 when %2 was activated").arg(nameOf(window), nameOf(*other)));
    }
}

// One action of the operator, by the buttons' names.
void TstWindowOwners::step(const QString &name)
{
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    if (name == QLatin1String("login")) {
        fMenuKalvora->show();
        QVERIFY(QTest::qWaitForWindowExposed(fMenuKalvora));
        QTest::mouseClick(fMenuKalvora->findChild<QPushButton *>(QStringLiteral("ButtonLogin")), Qt::LeftButton);
        QVERIFY2(rec->errors.isEmpty(), qPrintable(rec->errors.join(u'|')));
        QVERIFY(fMenuKalvora->findChild<QWidget *>(QStringLiteral("PanelMenu"))->isVisible());
    } else if (name == QLatin1String("importScreen")) {
        QTest::mouseClick(fMenuKalvora->findChild<QPushButton *>(QStringLiteral("ButtonPreluareCmd")), Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowExposed(screen));
        if (target == screen->objectName())
            inspect(*screen);
    } else if (name == QLatin1String("fetch")) {
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("ButtonPreluareCmdKalvora")), Qt::LeftButton);
        QVERIFY2(rec->messages.join(u'|').contains(QStringLiteral("Sfarsit preluare comenzi")), qPrintable(rec->messages.join(u'|')));
    } else if (name == QLatin1String("search")) {
        screen->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-10));
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("ButtonCauta")), Qt::LeftButton);
        QVERIFY(screen->dsLogKalvora.locate(QStringLiteral("id_doc"), kFetchedOrder));
    } else if (name == QLatin1String("mapping")) {
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("ButtonAsociazaArticole")), Qt::LeftButton);
    } else if (name == QLatin1String("history")) {
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("ButtonIstoricImport")), Qt::LeftButton);
    } else if (name == QLatin1String("position")) {
        // The article cell of the imported order's first position, and its "..." button.
        QVERIFY(screen->dsLogKalvora.locate(QStringLiteral("id_doc"), kImportedOrder));
        QTRY_COMPARE(screen->dsDocPoz.fieldText(QStringLiteral("articol")), QStringLiteral("Lampa birou"));
        GridTableView *view = screen->cxGrid3->tableView();
        const QModelIndex cell = view->currentIndex().siblingAtColumn(screen->cxGrid3->columnIndex(QStringLiteral("articol")));
        view->setCurrentIndex(cell);
        view->edit(cell);
        EllipsisEdit *editor = nullptr;
        for (EllipsisEdit *e : view->findChildren<EllipsisEdit *>())
            if (e->isVisible())
                editor = e;
        QVERIFY(editor);
        QTest::mouseClick(editor->button(), Qt::LeftButton);
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + name));
    }
    QVERIFY2(rec->errors.isEmpty(), qPrintable(rec->errors.join(u'|')));
}

void TstWindowOwners::ownedWindowStaysAboveItsOwner_data()
{
    QTest::addColumn<QStringList>("steps");   // what the operator does, from the main menu on
    QTest::addColumn<QString>("window");      // objectName of the window under test
    QTest::addColumn<QString>("owner");       // objectName of the window it must name

    const QStringList toScreen{QStringLiteral("login"), QStringLiteral("importScreen")};
    const QStringList listed = toScreen + QStringList{QStringLiteral("fetch"), QStringLiteral("search")};
    QTest::newRow("login dialog") << QStringList{QStringLiteral("login")} << "frmLogin" << "fMenuKalvora";
    QTest::newRow("import screen") << toScreen << "fKalvoraImportCmdC" << "fMenuKalvora";
    QTest::newRow("message box of the fetch") << toScreen + QStringList{QStringLiteral("fetch")} << "QMessageBox"
                                              << "fKalvoraImportCmdC";
    QTest::newRow("article picker of a position") << listed + QStringList{QStringLiteral("position")} << "fArticolCauta"
                                                  << "fKalvoraImportCmdC";
    QTest::newRow("code mapping") << listed + QStringList{QStringLiteral("mapping")} << "fMapareArticole"
                                  << "fKalvoraImportCmdC";
    QTest::newRow("article picker of the code mapping") << listed + QStringList{QStringLiteral("mapping")}
                                                        << "fArticolCauta" << "fMapareArticole";
    QTest::newRow("import history") << listed + QStringList{QStringLiteral("history")} << "fIstoricImport"
                                    << "fKalvoraImportCmdC";
}

void TstWindowOwners::ownedWindowStaysAboveItsOwner()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, window);
    QFETCH(QString, owner);
    target = window;
    this->owner = owner;
    // The picker of the code mapping is reached from inside the mapping dialog (whenModalShows).
    for (const QString &s : steps) {
        step(s);
        if (QTest::currentTestFailed())
            return;
    }
    for (const QString &line : seen.report)
        qInfo("%s", qPrintable(line));
    QVERIFY2(seen.shown, qPrintable(window + " never showed"));
    QVERIFY2(seen.problems.isEmpty(), qPrintable(seen.problems.trimmed()));
}

WK_TEST_MAIN(TstWindowOwners)
#include "tst_windowowners.moc"
