/*
 * Checks that the program's windows show every text whole. Each window is opened as the operator
 * reaches it, saved as a picture, and its widgets are measured against their fonts three times: as
 * first shown, at the smallest size the window allows, and on a large screen. clippedTexts walks
 * one window's labels, buttons, check boxes, number boxes and grids and returns one line per text
 * that is cut or covered, so an empty list is a pass. The main-menu rows log in through the
 * DialogRecorder hook and give the fetch-health label its longest possible texts. Two more tests
 * check that the password field echoes asterisks and that a column width the operator drags is
 * kept for the next start, with no other column stored.
 */
#include "DialogRecorder.h"
#include "KalvoraTestMain.h"
#include "SaveShot.h"
#include "KalvoraProgram.h"
#include "TfMenuKalvora.h"
#include "TdmCon.h"
#include "TfArticolCauta.h"
#include "TfIstoricImport.h"
#include "TfMapareArticole.h"
#include "TfVersiuniComanda.h"
#include "TfKalvoraImportCmdC.h"
#include "TfrmLogin.h"
#include "FetchHealth.h"
#include "DataGrid.h"
#include "DbCalcEdit.h"
#include "GridCellText.h"
#include "GridFilterHeader.h"
#include "GridTableView.h"
#include "GridViewModel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Check boxes are QAbstractButtons, so they take the second branch.
QString textOf(const QWidget *w)
{
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    // An empty result makes clippedTexts skip the widget, so widgets of other kinds are never
    // measured.
    return QString();
}

QString nameOf(const QWidget *w)
{
    // Reads as the object name followed by the quoted text, so a failure line points at both the
    // widget and what it failed to show.
    return w->objectName() + " \"" + textOf(w) + "\"";
}

// Where the text of a label or button is drawn inside its geometry.
QRect textRect(const QWidget *w)
{
    // A hint larger than the widget is cut down to the widget's size, so the returned rectangle
    // never reaches past the widget's own geometry.
    const QSize hint = w->sizeHint().boundedTo(w->size());
    // Used for buttons that are not push buttons, such as check boxes; a label keeps its own
    // alignment and a push button centres its text.
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    if (auto *l = qobject_cast<const QLabel *>(w))
        alignment = l->alignment();
    else if (qobject_cast<const QPushButton *>(w))
        alignment = Qt::AlignCenter;
    // geometry() is in the parent's coordinates, so the rectangle can be compared directly with
    // the siblings' geometries below. For example, a 100x30 push button at (10,10) with a 60x20
    // hint gives (30,15) to (90,35).
    return QStyle::alignedRect(w->layoutDirection(), alignment, hint, w->geometry());
}

// Every problem with the texts of one window: a label, button or check box smaller than its text,
// one whose text a sibling covers, and a grid column narrower than its caption or than a whole
// date or date-time value.
QStringList clippedTexts(QWidget *window)
{
    QStringList problems;
    const QList<QWidget *> all = window->findChildren<QWidget *>();
    // Every descendant is checked, not only direct children, so texts inside panels and group
    // boxes are included.
    for (QWidget *w : all) {
        if (!(qobject_cast<QLabel *>(w) || qobject_cast<QPushButton *>(w) || qobject_cast<QCheckBox *>(w)))
            continue;
        // Checked against the window rather than the screen, so a widget counts as shown even if
        // the window is still being exposed.
        if (!w->isVisibleTo(window) || textOf(w).isEmpty())
            continue;
        const auto *label = qobject_cast<QLabel *>(w);
        const QSize hint = w->sizeHint();
        // A wrapping label may be narrower than its one-line hint; the height it needs is what it
        // needs at its current width.
        const int neededHeight = label && label->wordWrap() ? label->heightForWidth(w->width()) : hint.height();
        // The width test is skipped for wrapping labels because they wrap instead of clipping;
        // their words are checked one by one below.
        if ((!(label && label->wordWrap()) && hint.width() > w->width()) || neededHeight > w->height())
            problems << QStringLiteral("%1 needs %2x%3, has %4x%5")
                            .arg(nameOf(w)).arg(hint.width()).arg(neededHeight).arg(w->width()).arg(w->height());
        // A wrapping label breaks only between words, and where the text offers an invisible
        // break (a zero-width space): each piece needs the label's whole width.
        if (label && label->wordWrap()) {
            // Static, so the pattern is compiled only once for every label of every run.
            static const QRegularExpression breaks(QStringLiteral("[\\s\\x{200B}]"));
            // Each piece is measured against the contents rectangle, which is the label's width
            // less its frame and margins.
            for (const QString &word : label->text().split(breaks, Qt::SkipEmptyParts))
                if (label->fontMetrics().horizontalAdvance(word) > label->contentsRect().width())
                    problems << QStringLiteral("%1 cuts the word \"%2\" at %3").arg(nameOf(w), word).arg(label->width());
        }
        // Text that touches the next control's frame reads as running into it.
        const QRect text = textRect(w).adjusted(-2, 0, 2, 0);
        // Only widgets with the same parent share a coordinate system with w, so only they are
        // compared with its text rectangle.
        for (QObject *o : w->parentWidget()->children()) {
            auto *sibling = qobject_cast<QWidget *>(o);
            // Separate windows parented here are not drawn on the parent, so they cannot cover the
            // text.
            if (!sibling || sibling == w || !sibling->isVisibleTo(window) || sibling->isWindow())
                continue;
            if (sibling->geometry().intersects(text))
                problems << QStringLiteral("%1 is covered by %2").arg(nameOf(w), sibling->objectName());
        }
    }
    // A number box shows a whole price beside its calculator button.
    for (DbCalcEdit *edit : window->findChildren<DbCalcEdit *>()) {
        // The check uses the inner line edit, because the calculator button takes part of the
        // box's width.
        const QLineEdit *line = edit->lineEdit();
        // The sample price's width plus 8 pixels must fit.
        const int needed = line->fontMetrics().horizontalAdvance(QStringLiteral("99999.99")) + 8;
        if (edit->isVisibleTo(window) && needed > line->width())
            problems << QStringLiteral("%1 shows %2 of the %3 a price needs").arg(edit->objectName()).arg(line->width()).arg(needed);
    }
    for (DataGrid *grid : window->findChildren<DataGrid *>()) {
        // A hidden grid is not measured at all, so neither its filters, navigator nor columns are
        // checked.
        if (!grid->isVisibleTo(window))
            continue;
        GridFilterHeader *header = grid->filterHeader();
        // A filter's text reads whole in its cell.
        for (int c = 0; c < header->count(); ++c) {
            // A column whose filter editor is not a QLineEdit, or has none, gives null here and is
            // skipped.
            auto *editor = qobject_cast<QLineEdit *>(header->filterEditor(c));
            if (!editor || header->isSectionHidden(c) || editor->text().isEmpty())
                continue;
            // Only a filter that has text is measured: its advance plus 8 pixels must fit the
            // editor.
            if (editor->fontMetrics().horizontalAdvance(editor->text()) + 8 > editor->width())
                problems << QStringLiteral("%1: the filter \"%2\" is cut at %3").arg(grid->objectName(), editor->text()).arg(editor->width());
        }
        // The grid's navigator shows its buttons and its text whole.
        for (QWidget *part : grid->findChildren<QWidget *>(QStringLiteral("navigator")))
            if (part->isVisibleTo(window) && part->minimumSizeHint().width() > part->width())
                problems << QStringLiteral("%1: the navigator needs %2, has %3").arg(grid->objectName()).arg(part->minimumSizeHint().width()).arg(part->width());
        // Captions are measured in the font the grid's style sheet gives headers, falling back to
        // the header's own font.
        const QFontMetrics captionMetrics(grid->gridStyleSheet().font(GridStyleSheet::Role::Header, header->font()));
        const QFontMetrics cellMetrics(grid->gridStyleSheet().font(GridStyleSheet::Role::Content,
                                                                   grid->tableView()->font()));
        // One fixed date-time stands in for any value; Date columns are measured with its date
        // part only.
        const QDateTime sample(QDate(2026, 12, 28), QTime(20, 28, 58));
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c))
                continue;
            // The caption as it is shown, which is what the header has to fit.
            const QString caption = grid->columns()[c].shownCaption();
            const int width = header->sectionSize(c);
            // The header draws its caption 4 pixels in from each side.
            if (captionMetrics.horizontalAdvance(caption) + 8 > width)
                problems << QStringLiteral("%1: header \"%2\" is %3 wide").arg(grid->objectName(), caption).arg(width);
            // A column with no field has no type, so only its caption is measured.
            if (grid->viewModel()->fieldOfColumn(c) < 0)
                continue;
            // Only date and date-time columns get a sample value; for other types the value stays
            // empty and nothing more is checked.
            const FieldType type = grid->viewModel()->typeOfColumn(c);
            QString value;
            if (type == FieldType::DateTime)
                value = sample.toString(GridCellText::kDateTimeFormat);
            else if (type == FieldType::Date)
                value = sample.date().toString(GridCellText::kDateFormat);
            // Cells draw their text 3 pixels in from each side.
            if (!value.isEmpty() && cellMetrics.horizontalAdvance(value) + 6 > width)
                problems << QStringLiteral("%1: column \"%2\" cuts \"%3\" at %4").arg(grid->objectName(), caption, value).arg(width);
        }
    }
    return problems;
}

} // namespace

class TstTextsFit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyWindowShowsItsWholeTexts_data();
    void everyWindowShowsItsWholeTexts();
    void passwordShowsAsterisks();
    void columnWidthsKeptPerUser_data();
    void columnWidthsKeptPerUser();

private:
    // Holds the settings of this run; the directory is removed when the test object goes, taking
    // saved column widths with it.
    QTemporaryDir m_settings;
};

void TstTextsFit::initTestCase()
{
    // Each run starts with no saved column widths and leaves none behind.
    QVERIFY(m_settings.isValid());
    // Both formats point at the temporary directory, so whichever format the program uses, it
    // reads and writes only there; this must be done before any window is built.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
    // Logs the font in use, because whether a text fits depends on it.
    qInfo() << "windows are drawn with" << QFontInfo(QApplication::font()).family()
            << QFontInfo(QApplication::font()).pointSizeF();
}

void TstTextsFit::everyWindowShowsItsWholeTexts_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("main menu before login") << "menu";
    QTest::newRow("main menu after login") << "menuLoggedIn";
    QTest::newRow("main menu, fetches stalled, longest texts") << "menuStalled";
    QTest::newRow("main menu, fetch history unreadable, longest text") << "menuUnreadable";
    QTest::newRow("login") << "login";
    QTest::newRow("import screen") << "import";
    QTest::newRow("article picker") << "picker";
    QTest::newRow("article mapping") << "mapping";
    QTest::newRow("import history") << "history";
    QTest::newRow("order versions") << "versions";
}

void TstTextsFit::everyWindowShowsItsWholeTexts()
{
    QFETCH(QString, window);
    DialogRecorder rec;
    KalvoraProgram program;
    program.createAll();
    fMenuKalvora->show();
    QVERIFY(QTest::qWaitForWindowExposed(fMenuKalvora));

    QWidget *shown = fMenuKalvora;
    // Every menu row except the plain one logs in first; the hook accepts the modal login dialog
    // as if the operator had typed a database and a user.
    if (window.startsWith("menu") && window != "menu") {
        rec.onModal = [](QDialog &) {
            dmCon->glDataBase = QStringLiteral("kyv_firma_demo");
            dmCon->glUser = QStringLiteral("Administrator.Firma");
            return int(QDialog::Accepted);
        };
        // Called directly rather than by clicking, so no button has to be found.
        fMenuKalvora->ButtonLoginClick();
    }
    if (window == "menuStalled") {
        // Every part of the warning at its longest: a program name as long as PostgreSQL keeps
        // one, counts and ages of ten digits, and an error of the widest letter without a blank.
        FetchHealth::Facts facts;
        facts.anyFetch = true;
        facts.lastSuccessAt = facts.lastFailureAt = QStringLiteral("28.12.2026 20:28:58");
        facts.lastSuccessSource = facts.lastFailureSource = QString(63, u'W');
        // The largest 32-bit number of minutes, in seconds, so the age is as long as it can be.
        facts.secondsSinceSuccess = qint64(2147483647) * 60;
        facts.failedInARow = 2147483647;
        facts.limitMinutes = 2147483647;
        facts.lastError = QString(5000, u'W');
        const FetchHealth health = FetchHealth::judge(facts);
        // Only a stalled verdict adds the warning line, so without this the longest text would not
        // be on screen.
        QVERIFY(health.stalled);
        fMenuKalvora->showFetchHealth(health);
    } else if (window == "menuUnreadable") {
        // One unbroken 5000-letter error, so the label can rely only on its own breaks.
        fMenuKalvora->showFetchHealth(FetchHealth::unreadable(QString(5000, u'W')));
    } else if (window == "login") {
        shown = frmLogin;
    } else if (window == "import") {
        shown = fKalvoraImportCmdC;
    } else if (window == "picker") {
        shown = fArticolCauta;
    }
    // Dialogs made only for this row; own deletes them when the row ends.
    std::unique_ptr<QDialog> own;
    if (window == "mapping") {
        auto *mapping = new TfMapareArticole(fKalvoraImportCmdC);
        // Three order lines, one with a SKU, one with a barcode and one with neither, cover each
        // way the dialog describes a line.
        mapping->setOrder(9100003854, {{1, "SKU-0011", "", "Prelungitor 5 prize", "2"},
                                       {2, "", "5940000000257", "Cos rufe", "1"},
                                       {3, "", "", "Produs fara coduri", "1"}});
        own.reset(mapping);
    } else if (window == "history") {
        own = std::make_unique<TfIstoricImport>(fKalvoraImportCmdC);
    } else if (window == "versions") {
        // Its longest texts: an order id of the widest digits, the state of a compared order, a
        // mark by a user of a long name.
        auto *versions = new TfVersiuniComanda(fKalvoraImportCmdC);
        versions->LabelComanda->setText(QStringLiteral("Versiunile comenzii 9999999999, cea mai veche prima"));
        // Resized to its new text, so the label's own size is what gets checked.
        versions->LabelComanda->adjustSize();
        versions->LabelStareDiferente->setText(
            QStringLiteral("Documentul KYV a fost facut din versiunea curenta (9999): nu difera nimic."));
        versions->LabelVazuta->setText(QStringLiteral("Versiunea 9999 a fost marcata ca vazuta de Administrator.Firma la "
                                                      "28.12.2026 20:28:58."));
        own.reset(versions);
    }
    if (own)
        shown = own.get();
    // The menu was shown and exposed above, so only other windows still need showing.
    if (shown != fMenuKalvora) {
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
    }
    if (window == "import") {
        // The filter a status view sets, to the microsecond.
        fKalvoraImportCmdC->cxGrid1->setFilterText("data_log", ">= 28.12.2026 20:28:58.888888");
        fKalvoraImportCmdC->cxGrid1->setFilterText("err_la_import", "(completat)");
    }
    // The picture is saved before any check, so it exists even when the row fails.
    saveShot(shown, "textsfit_" + window);
    QStringList problems = clippedTexts(shown);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));

    // The same at the smallest size the window allows, and on a large screen.
    const QSize minimum = shown->minimumSize();
    // A window with no minimum size would make the smallest-size pass meaningless.
    QVERIFY2(minimum.isValid() && minimum.width() > 0, qPrintable(window));
    // The largest window still fits a small laptop's screen (1280 x 720 less a task bar and a title).
    QVERIFY2(minimum.width() <= 1280 && minimum.height() <= 660,
             qPrintable(QStringLiteral("%1: minimum %2 x %3").arg(window).arg(minimum.width()).arg(minimum.height())));
    // The large size lies above every minimum allowed by the check above, so it is reached
    // exactly.
    for (const QSize size : {minimum, QSize(1920, 1050)}) {
        shown->resize(size);
        // Lets the layouts apply the new size before anything is measured.
        QCoreApplication::processEvents();
        // A window never goes below its minimum: at the minimum the size is exact, and 1920x1050
        // is exact because the check above caps minimums at 1280x660.
        QCOMPARE(shown->size(), size.expandedTo(minimum));
        saveShot(shown, QStringLiteral("textsfit_%1_%2x%3").arg(window).arg(size.width()).arg(size.height()));
        problems = clippedTexts(shown);
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("at %1 x %2:\n").arg(size.width()).arg(size.height())
                                                + problems.join("\n")));
        // The busy strip of the import screen reads at that size too.
        if (window == "import") {
            QLabel *progress = fKalvoraImportCmdC->LabelProgresImport;
            // The longest progress text the import can show must fit the strip at each size.
            const QString longest = QStringLiteral("Pagina 12: se asteapta raspunsul serviciului de 59 de secunde");
            QVERIFY2(progress->fontMetrics().horizontalAdvance(longest) <= progress->width(),
                     qPrintable(QString::number(progress->width())));
            // The strip must not reach into either button that sits beside it.
            QVERIFY(!progress->geometry().intersects(fKalvoraImportCmdC->ButtonOpresteImport->geometry()));
            QVERIFY(!progress->geometry().intersects(fKalvoraImportCmdC->ButtonArataAnulate->geometry()));
        }
    }
}

void TstTextsFit::passwordShowsAsterisks()
{
    KalvoraProgram program;
    program.createAll();
    // The password field is found by its object name.
    auto *password = frmLogin->findChild<QLineEdit *>("Edit3");
    QVERIFY(password);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QStyleOptionFrame option;
    option.initFrom(password);
    // The style's password character is asked for with the field's own options, so a style or
    // platform that draws dots fails here.
    QCOMPARE(QChar(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, password)),
             QChar(u'*'));
    password->setText(QStringLiteral("abc"));
    // Three letters typed must show as exactly three asterisks.
    QCOMPARE(password->displayText(), QStringLiteral("***"));
}

void TstTextsFit::columnWidthsKeptPerUser_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("field");
    // Each row names the window, the grid inside it and the field of the column that is dragged.
    QTest::newRow("order list") << "fKalvoraImportCmdC" << "cxGrid1" << "kyv_partener";
    QTest::newRow("order items") << "fKalvoraImportCmdC" << "cxGrid2" << "name";
    QTest::newRow("ERP positions") << "fKalvoraImportCmdC" << "cxGrid3" << "articol";
    QTest::newRow("article picker") << "fArticolCauta" << "cxGrid1" << "cod_ean";
}

void TstTextsFit::columnWidthsKeptPerUser()
{
    QFETCH(QString, window);
    QFETCH(QString, grid);
    QFETCH(QString, field);
    // Looks the grid up again on each call, because every KalvoraProgram creates new windows and
    // the old pointers are gone.
    const auto gridOf = [&] {
        QWidget *w = window == "fArticolCauta" ? static_cast<QWidget *>(fArticolCauta) : fKalvoraImportCmdC;
        return w->findChild<DataGrid *>(grid);
    };
    int designed = 0, chosen = 0;
    {
        KalvoraProgram program;
        program.createAll();
        DataGrid *g = gridOf();
        QVERIFY(g);
        const int column = g->columnIndex(field);
        QVERIFY(column >= 0);
        designed = g->filterHeader()->sectionSize(column);
        // Any width other than the designed one will do; adding 37 makes the kept value easy to
        // tell apart.
        chosen = designed + 37;
        // As the operator dragging the section's edge.
        g->filterHeader()->resizeSection(column, chosen);
    }
    {
        // The next start, for the same user.
        KalvoraProgram program;
        // Leaving the block above destroyed the first program; this start must read what the drag
        // left in this user's settings.
        program.createAll();
        DataGrid *g = gridOf();
        // The dragged column opens at the dragged width, not the designed one.
        QCOMPARE(g->filterHeader()->sectionSize(g->columnIndex(field)), chosen);
        // The other columns keep the widths the program gives them.
        for (int c = 0; c < g->columns().size(); ++c)
            if (c != g->columnIndex(field))
                QVERIFY(QSettings().value("gridColumnWidths/" + window + "/" + grid + "/" + g->columns()[c].field).isNull());
        // Dragging the column back to its designed width; the third start must show that width.
        g->filterHeader()->resizeSection(g->columnIndex(field), designed);
    }
    KalvoraProgram program;
    program.createAll();
    QCOMPARE(gridOf()->filterHeader()->sectionSize(gridOf()->columnIndex(field)), designed);
}

WK_TEST_MAIN(TstTextsFit)
#include "tst_textsfit.moc"
