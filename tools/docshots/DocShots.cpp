/*
 * Drives the running application through a fixed tour of its Kalvora order screens and saves a PNG
 * of each window along the way: login, the import screen, fetching and searching, one import, the
 * article picker, mapping unknown codes, the filtered and grouped grid, and the re-check of
 * changed orders. The constructor installs a Dialogs handler that collects error and message
 * texts, answers choices from m_choiceAnswer, and sends modal dialogs to execModal. Before a click
 * that opens a dialog, a step queues its work with whenModalShows, and execModal runs that work
 * inside the dialog's own event loop. After each action, noErrorSince turns any collected error or
 * failure into StepFailed, which run catches and prints. Steps rely on the screen state that
 * earlier steps leave behind, and importOneOrder starts at the m_orderRow that orderShown picks.
 */
#include "DocShots.h"

#include "TfMenuKalvora.h"
#include "TfArticolCauta.h"
#include "TfKalvoraImportCmdC.h"
#include "TfMapareArticole.h"
#include "TfVersiuniComanda.h"
#include "TfrmLogin.h"
#include "Dialogs.h"
#include "DataGrid.h"
#include "DbCalcEdit.h"
#include "EllipsisEdit.h"
#include "GridTableView.h"

#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <QPixmap>
#include <QHash>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace {

// A step that could not be done as described: the run stops and says which.
class StepFailed : public std::runtime_error
{
public:
    // The reason travels as std::string through what(), where run prints it and execModal records
    // it as a failure.
    explicit StepFailed(const QString &why) : std::runtime_error(why.toStdString()) {}
};

void say(const QString &text)
{
    // Each line is flushed at once, so progress lines are written as they happen, even when stdout
    // goes to a pipe or a file.
    std::fprintf(stdout, "%s\n", qPrintable(text));
    std::fflush(stdout);
}

// The orders tried for the import: most demo orders import, a few name an unknown article or
// hold no product and fail, each with its reason stored in the log.
constexpr int kImportTries = 10;

} // namespace

DocShots::DocShots(const QString &folder) : m_folder(folder)
{
    Dialogs::Handler h;
    // Error texts are only collected here, and noErrorSince turns them into a stopped run after
    // the action that caused them.
    h.error = [this](const QString &, const QString &text) { m_errors << text; };
    h.message = [this](const QString &, const QString &text) { m_messages << text; };
    h.choice = [this](const QString &, const QString &text, const QStringList &) {
        m_messages << text;
        // std::exchange hands over the queued answer and resets it to -1, so each answer a step
        // sets serves only the next choice asked.
        return std::exchange(m_choiceAnswer, -1);
    };
    // Every modal dialog opened through Dialogs comes here, and it is shown only if a step was
    // queued for it.
    h.execModal = [this](QDialog &dialog) { return execModal(dialog); };
    Dialogs::setHandler(h);
}

DocShots::~DocShots()
{
    // Removes the handler, whose lambdas capture this, so that dialogs shown later do not reach a
    // destroyed object.
    Dialogs::resetHandler();
}

bool DocShots::run()
{
    try {
        // mkpath(".") creates the folder and any missing parents, and it also succeeds when the
        // folder already exists.
        if (!m_folder.mkpath(QStringLiteral(".")))
            throw StepFailed(QStringLiteral("cannot make the folder ") + m_folder.path());
        // The order of the calls matters: the import screen needs the login, choosing an order
        // needs the fetched list, importOneOrder starts at m_orderRow, and articlePicker edits the
        // positions of the document just imported.
        loggedOutMenu();
        login();
        importScreen();
        fetchAndSearch();
        orderShown();
        importOneOrder();
        articlePicker();
        mendUnknownCodes();
        gridPictures();
        orderChanges();
        return true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "wKalvora.docshots: %s\n", e.what());
        return false;
    }
}

void DocShots::loggedOutMenu()
{
    waitShown(fMenuKalvora);
    save(fMenuKalvora, QStringLiteral("main_menu_logged_out"));
}

void DocShots::login()
{
    // The step is queued before the click because the click runs the dialog's modal loop and
    // returns only once the dialog has closed.
    whenModalShows([this](QDialog &dialog) {
        if (&dialog != frmLogin)
            throw StepFailed(QStringLiteral("the login dialog was expected, ") + dialog.objectName() + " showed");
        waitShown(&dialog);
        type(frmLogin->Edit1, QStringLiteral("DEMO"));
        type(frmLogin->Edit2, QStringLiteral("demo"));
        type(frmLogin->Edit3, QStringLiteral("demo123"));
        save(&dialog, QStringLiteral("login_dialog"));
        // Clicked from inside the dialog's loop; if the dialog is still visible after this step,
        // execModal rejects it.
        QTest::mouseClick(frmLogin->Button1, Qt::LeftButton);
    });
    QTest::mouseClick(fMenuKalvora->ButtonLogin, Qt::LeftButton);
    // Any error reported during the login, or thrown inside the dialog's step, stops the run here.
    noErrorSince(QStringLiteral("login"));
    // A visible PanelMenu is the sign, checked here, that the menu switched to its logged-in
    // state.
    if (!fMenuKalvora->PanelMenu->isVisible())
        throw StepFailed(QStringLiteral("the main menu did not change to its logged-in state"));
    settle();
    save(fMenuKalvora, QStringLiteral("main_menu_logged_in"));
}

void DocShots::importScreen()
{
    QTest::mouseClick(fMenuKalvora->ButtonPreluareCmd, Qt::LeftButton);
    waitShown(fKalvoraImportCmdC);
    noErrorSince(QStringLiteral("opening the import screen"));
    save(fKalvoraImportCmdC, QStringLiteral("import_screen_empty"));
}

void DocShots::fetchAndSearch()
{
    m_messages.clear();
    QTest::mouseClick(fKalvoraImportCmdC->ButtonPreluareCmdKalvora, Qt::LeftButton);
    noErrorSince(QStringLiteral("the fetch"));
    // The fetch must report exactly one message, its closing one; any extra message or a missing
    // one stops the run.
    if (m_messages.size() != 1 || !m_messages.first().startsWith(QStringLiteral("Sfarsit preluare comenzi")))
        throw StepFailed(QStringLiteral("the fetch did not end with its closing message: ") + m_messages.join(" | "));
    // Newlines are replaced so that a multi-line message prints as one progress line.
    say(QStringLiteral("The fetch said: ") + QString(m_messages.first()).replace(u'\n', QStringLiteral(" / ")));
    QTest::mouseClick(fKalvoraImportCmdC->ButtonCauta, Qt::LeftButton);
    noErrorSince(QStringLiteral("the search"));
    if (rowCount(fKalvoraImportCmdC->cxGrid1) == 0)
        throw StepFailed(QStringLiteral("the search listed no order"));
}

// An order not imported yet, a little down the list, whose two or three items all show and
// which has a delivery price: the picture shows the list, the current order's items and the
// (still empty) positions of its document. Without such an order, one with two items or more.
void DocShots::orderShown()
{
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    DataGrid *list = screen->cxGrid1;
    const int rows = rowCount(list);
    int fallback = -1;
    // The search starts at row 2 and stops as soon as m_orderRow is set, so m_orderRow must be
    // negative on entry.
    for (int row = 2; row < rows && m_orderRow < 0; ++row) {
        // Rows with a document number or an import error are skipped, because only orders not yet
        // imported are wanted.
        if (!cellText(list, row, QStringLiteral("kyv_nr_doc")).isEmpty()
            || !cellText(list, row, QStringLiteral("err_la_import")).isEmpty())
            continue;
        // Clicking the row makes that order current, so cxGrid2 and cxDBCalcEdit1 show its items
        // and price. For example, a row with 1 item is skipped, the first row with 4 items becomes
        // the fallback, and a later row with 3 items and a price of 15 is chosen.
        clickCell(list, row, QStringLiteral("id_doc"));
        const int items = rowCount(screen->cxGrid2);
        if (items < 2)
            continue;
        if (fallback < 0)
            fallback = row;
        if (items <= 3 && screen->cxDBCalcEdit1->value().toDouble() > 0)
            m_orderRow = row;
    }
    noErrorSince(QStringLiteral("moving in the list"));
    // The fallback row is clicked again because the search left some later row current.
    if (m_orderRow < 0 && fallback >= 0) {
        m_orderRow = fallback;
        clickCell(list, m_orderRow, QStringLiteral("id_doc"));
    }
    if (m_orderRow < 0)
        throw StepFailed(QStringLiteral("no order without a document has two items or more"));
    settle();
    save(screen, QStringLiteral("import_screen_with_data"));
}

// "Importa comanda curenta in KYV" on the order shown, or, when that one fails, on the next order
// not imported, until one has its document.
void DocShots::importOneOrder()
{
    DataGrid *list = fKalvoraImportCmdC->cxGrid1;
    int row = m_orderRow;
    // tried counts only the rows actually imported and not the skipped ones, so the loop ends
    // after 10 attempts or at the end of the list, whichever comes first.
    for (int tried = 0; tried < kImportTries && row < rowCount(list); ++row) {
        if (!cellText(list, row, QStringLiteral("kyv_nr_doc")).isEmpty()
            || !cellText(list, row, QStringLiteral("err_la_import")).isEmpty())
            continue;
        ++tried;
        clickCell(list, row, QStringLiteral("id_doc"));
        const QString order = cellText(list, row, QStringLiteral("id_doc"));
        QTest::mouseClick(fKalvoraImportCmdC->ButtonImportaCmd, Qt::LeftButton);
        noErrorSince(QStringLiteral("the import of order ") + order);
        settle();
        // Success means that the log row now holds a document number and that the positions grid
        // lists at least one position.
        if (!fKalvoraImportCmdC->dsLogKalvora.fieldIsNull(QStringLiteral("kyv_nr_doc"))
            && rowCount(fKalvoraImportCmdC->cxGrid3) > 0) {
            say(QStringLiteral("Imported order %1 as document %2")
                    .arg(order, fKalvoraImportCmdC->dsLogKalvora.fieldText(QStringLiteral("kyv_nr_doc"))));
            return;
        }
        say(QStringLiteral("Order %1 did not import: %2")
                .arg(order, fKalvoraImportCmdC->dsLogKalvora.fieldText(QStringLiteral("err_la_import"))));
    }
    // Also reached when the list ran out of rows before ten attempts were made.
    throw StepFailed(QStringLiteral("no order imported in %1 tries").arg(kImportTries));
}

// The article cell of the imported order's first position, its "..." button, and in the picker
// "Cauta" and the position's own article.
void DocShots::articlePicker()
{
    DataGrid *positions = fKalvoraImportCmdC->cxGrid3;
    GridTableView *view = positions->tableView();
    // The article is read before editing so that the picker can select the same one.
    const QString article = cellText(positions, 0, QStringLiteral("articol"));
    clickCell(positions, 0, QStringLiteral("articol"));
    // A single click may only select the cell, so a double click is sent to open the editor.
    if (!view->isEditingCell()) {
        const QModelIndex cell = view->currentIndex();
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
        settle();
    }
    EllipsisEdit *editor = nullptr;
    // The last visible EllipsisEdit found becomes the editor whose button opens the picker.
    for (EllipsisEdit *e : view->findChildren<EllipsisEdit *>())
        if (e->isVisible())
            editor = e;
    if (!editor)
        throw StepFailed(QStringLiteral("the article cell did not open for editing"));
    save(positions, QStringLiteral("grid_editing"));

    whenModalShows([this, article](QDialog &dialog) {
        if (&dialog != fArticolCauta)
            throw StepFailed(QStringLiteral("the article picker was expected, ") + dialog.objectName() + " showed");
        waitShown(&dialog);
        QTest::mouseClick(fArticolCauta->ButtonCauta, Qt::LeftButton);
        noErrorSince(QStringLiteral("the article list"));
        DataGrid *articles = fArticolCauta->cxGrid1;
        for (int row = 0; row < rowCount(articles); ++row) {
            if (cellText(articles, row, QStringLiteral("articol")) == article) {
                clickCell(articles, row, QStringLiteral("articol"));
                break;
            }
        }
        save(&dialog, QStringLiteral("article_picker"));
    });
    // Opens the picker, which runs the step queued above, and returns only after the picker has
    // closed.
    QTest::mouseClick(editor->button(), Qt::LeftButton);
    // Closed by its close box, the picker changed nothing; the cell closes unchanged too.
    view->finishEditing(false);
    noErrorSince(QStringLiteral("the article picker"));
}

// "Importa toate comenzile in KYV", the failed ones shown from its summary; an order that names one
// of the shop's unknown codes gets its articles through the mapping dialog and the picker, imports,
// and the orders failed on the same codes follow; then the order's import history.
void DocShots::mendUnknownCodes()
{
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    m_choiceAnswer = 0;   // "Arata comenzile esuate"
    // The choice that ends the bulk import takes the answer 0 set above, and the handler spends
    // it.
    QTest::mouseClick(screen->ButtonImportaToateCmd, Qt::LeftButton);
    noErrorSince(QStringLiteral("the import of every listed order"));
    say(QStringLiteral("The bulk import said: ") + QString(m_messages.last()).replace(u'\n', QStringLiteral(" / ")));
    settle();
    DataGrid *list = screen->cxGrid1;
    int failed = -1;
    for (int row = 0; row < rowCount(list) && failed < 0; ++row)
        if (cellText(list, row, QStringLiteral("err_la_import")).contains(QStringLiteral("SKU-900")))
            failed = row;
    if (failed < 0)
        throw StepFailed(QStringLiteral("no failed order names SKU-9001..9003"));
    clickCell(list, failed, QStringLiteral("id_doc"));
    const QString order = cellText(list, failed, QStringLiteral("id_doc"));
    save(screen, QStringLiteral("import_screen_failed"));

    const QHash<QString, QString> articleOf{{QStringLiteral("SKU-9001"), QStringLiteral("Demo Voucher cadou 100 lei")},
                                            {QStringLiteral("SKU-9002"), QStringLiteral("Demo Ambalaj cadou")},
                                            {QStringLiteral("SKU-9003"), QStringLiteral("Demo Set pensule pictura")}};
    // Each picker opened from the mapping dialog needs its own queued step, because execModal
    // clears a step after using it; so a picker step is queued again before each pick button is
    // clicked.
    whenModalShows([this, articleOf](QDialog &dialog) {
        auto *mapping = qobject_cast<TfMapareArticole *>(&dialog);
        if (!mapping)
            throw StepFailed(QStringLiteral("the mapping dialog was expected, ") + dialog.objectName() + " showed");
        waitShown(&dialog);
        for (int row = 0; row < mapping->GridProduse->rowCount(); ++row) {
            const QString article = articleOf.value(mapping->GridProduse->item(row, 1)->text());
            // Rows whose code is not in articleOf, or that have no pick button, keep their mapping
            // unchanged.
            if (article.isEmpty() || !mapping->pickButton(row))
                continue;
            whenModalShows([this, article](QDialog &picker) {
                waitShown(&picker);
                QTest::mouseClick(fArticolCauta->ButtonCauta, Qt::LeftButton);
                DataGrid *articles = fArticolCauta->cxGrid1;
                for (int r = 0; r < rowCount(articles); ++r)
                    if (cellText(articles, r, QStringLiteral("articol")) == article)
                        clickCell(articles, r, QStringLiteral("articol"));
                // The picker is accepted so that the article clicked becomes the mapping for that
                // row.
                picker.accept();
            });
            QTest::mouseClick(mapping->pickButton(row), Qt::LeftButton);
            settle(50);
        }
        save(&dialog, QStringLiteral("article_mapping"));
        m_choiceAnswer = 0;   // "Importa-le acum"
        QTest::mouseClick(mapping->ButtonOK, Qt::LeftButton);
    });
    QTest::mouseClick(screen->ButtonAsociazaArticole, Qt::LeftButton);
    noErrorSince(QStringLiteral("mapping the codes of order ") + order);
    say(QStringLiteral("After the mapping: ") + QString(m_messages.last()).replace(u'\n', QStringLiteral(" / ")));
    settle();

    // Imported now, the order has left the view of failed ones: all orders are listed again.
    QTest::mouseClick(screen->ButtonArataToate, Qt::LeftButton);
    // Moves to the mapped order so that the history shown is the history of that order.
    screen->dsLogKalvora.locate(QStringLiteral("id_doc"), order.toLongLong());
    settle();
    whenModalShows([this](QDialog &dialog) {
        waitShown(&dialog);
        save(&dialog, QStringLiteral("import_history"));
    });
    QTest::mouseClick(screen->ButtonIstoricImport, Qt::LeftButton);
    noErrorSince(QStringLiteral("the import history"));
}

// The order list as the data grid: narrowed by a text typed in its filter row, then grouped by the
// order's source.
void DocShots::gridPictures()
{
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    DataGrid *list = screen->cxGrid1;
    QTest::mouseClick(screen->ButtonArataToate, Qt::LeftButton);
    // The filter is applied to the partner column only; an empty result stops the run before any
    // picture is saved.
    list->setFilterText(QStringLiteral("kyv_partener"), QStringLiteral("SRL"));
    noErrorSince(QStringLiteral("the filter row"));
    if (rowCount(list) == 0)
        throw StepFailed(QStringLiteral("no imported order's partner holds SRL"));
    save(list, QStringLiteral("grid_filtered"));
    // The filter is cleared before grouping, so the grouped picture shows every order.
    list->setFilterText(QStringLiteral("kyv_partener"), QString());
    list->groupBy(QStringLiteral("sursa_cmd"));
    list->tableView()->scrollToTop();
    noErrorSince(QStringLiteral("the grouping"));
    save(list, QStringLiteral("grid_grouped"));
}

// The shop changed and cancelled some of the last week's orders once it had served them: the
// re-check finds them, "Modificate" lists those changed after their import, and the versions of
// the first one show what differs from the version imported beside the document's positions.
void DocShots::orderChanges()
{
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    DataGrid *list = screen->cxGrid1;
    // The grouping left by gridPictures is removed before the list of changed orders is loaded.
    for (const QString &field : list->groupFields())
        list->ungroup(field);
    m_messages.clear();
    QTest::mouseClick(screen->ButtonReverificaComenzi, Qt::LeftButton);
    noErrorSince(QStringLiteral("the re-check"));
    // As with the fetch, exactly one message is expected, and it must be the re-check's closing
    // one.
    if (m_messages.size() != 1 || !m_messages.first().startsWith(QStringLiteral("Sfarsit reverificare comenzi")))
        throw StepFailed(QStringLiteral("the re-check did not end with its closing message: ") + m_messages.join(" | "));
    say(QStringLiteral("The re-check said: ") + QString(m_messages.first()).replace(u'\n', QStringLiteral(" / ")));
    QTest::mouseClick(screen->ButtonArataModificate, Qt::LeftButton);
    noErrorSince(QStringLiteral("the changed orders"));
    if (rowCount(list) == 0)
        throw StepFailed(QStringLiteral("no order is listed as changed after its import"));
    // The first changed order is made current, and its versions are the ones ButtonVersiuni opens.
    clickCell(list, 0, QStringLiteral("id_doc"));
    settle();
    save(screen, QStringLiteral("import_screen_changed"));
    whenModalShows([this](QDialog &dialog) {
        if (!qobject_cast<TfVersiuniComanda *>(&dialog))
            throw StepFailed(QStringLiteral("the versions of the order were expected, ") + dialog.objectName() + " showed");
        waitShown(&dialog);
        save(&dialog, QStringLiteral("order_versions"));
    });
    QTest::mouseClick(screen->ButtonVersiuni, Qt::LeftButton);
    noErrorSince(QStringLiteral("the versions of the order"));
}

int DocShots::execModal(QDialog &dialog)
{
    // std::exchange takes the queued step and clears it, so each step serves a single dialog. A
    // dialog with no step queued is recorded as a failure and rejected without being shown.
    const std::function<void(QDialog &)> inside = std::exchange(m_insideModal, {});
    if (!inside) {
        m_failures << QStringLiteral("an unexpected dialog showed: ") + dialog.objectName();
        return QDialog::Rejected;
    }
    // The steps run inside the dialog's own event loop, as the operator's hands would.
    QTimer::singleShot(0, &dialog, [this, &dialog, inside] {
        try {
            inside(dialog);
        } catch (const std::exception &e) {
            m_failures << QString::fromStdString(e.what());
        }
        // A dialog that the step left open is rejected, so exec() returns and the tour can go on.
        if (dialog.isVisible())
            dialog.reject();
    });
    return dialog.exec();
}

void DocShots::whenModalShows(const std::function<void(QDialog &)> &inside)
{
    m_insideModal = inside;
}

void DocShots::save(QWidget *window, const QString &name)
{
    // Layouts settle through posted events; the picture is what the operator sees.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    settle();
    const QString path = m_folder.filePath(name + QStringLiteral(".png"));
    // grab() renders the widget as it is now, and a null pixmap counts as a failed save.
    const QPixmap shot = window->grab();
    if (shot.isNull() || !shot.save(path, "PNG"))
        throw StepFailed(QStringLiteral("cannot write ") + path);
    say(QStringLiteral("%1 (%2x%3)").arg(path).arg(shot.width()).arg(shot.height()));
}

void DocShots::waitShown(QWidget *window)
{
    // Throws if the window is not exposed within QTest's wait, and the run stops there.
    if (!QTest::qWaitForWindowExposed(window))
        throw StepFailed(window->objectName() + QStringLiteral(" did not show"));
    settle();
}

void DocShots::settle(int ms)
{
    // qWait keeps processing events while it waits, so queued repaints and timers run.
    QTest::qWait(ms);
}

void DocShots::type(QLineEdit *edit, const QString &text)
{
    QTest::mouseClick(edit, Qt::LeftButton);
    // Selecting all first makes the typed text replace whatever the field already held.
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

void DocShots::clickCell(DataGrid *grid, int row, const QString &field)
{
    GridTableView *view = grid->tableView();
    // The column is found by field name, and the index both scrolls the cell into view and gives
    // the point that is clicked.
    const QModelIndex cell = view->model()->index(row, grid->columnIndex(field));
    view->scrollTo(cell);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
    settle(50);
}

QString DocShots::cellText(DataGrid *grid, int row, const QString &field)
{
    const QAbstractItemModel *model = grid->tableView()->model();
    // Reads the display text of the cell, so the text compared is what the grid shows.
    return model->index(row, grid->columnIndex(field)).data().toString();
}

int DocShots::rowCount(DataGrid *grid)
{
    return grid->tableView()->model()->rowCount();
}

void DocShots::noErrorSince(const QString &step)
{
    // Failures from dialog steps and reported errors are gathered together and then cleared, so
    // each problem stops only the step that follows it.
    QStringList problems = m_failures + m_errors;
    m_failures.clear();
    m_errors.clear();
    if (!problems.isEmpty())
        throw StepFailed(step + QStringLiteral(": ") + problems.join(QStringLiteral(" | ")));
}
