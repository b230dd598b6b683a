/*
 * Drives a DataGrid over a real PgQuery on the GridTestTable fixture. It checks what the grid
 * lists, counts and shows against SQL run on the same table. init builds a fresh table, an
 * editable query, a seven-column grid with the application's style sheet and words, and an
 * ErrorDisplay for each test. cleanup takes them down again. Helpers map ids to display rows, read
 * group-row texts, type into cells and, when WK_SHOTS_DIR is set, save pictures. Tests act by
 * mouse, keys, filter editors, drag events and navigator buttons. They then compare the view, the
 * indicator, the navigator and the query's current row and state.
 */
#include "DialogRecorder.h"
#include "GridTestTable.h"
#include "GridStyleRepository.h"
#include "AppError.h"
#include "ErrorDisplay.h"
#include "ErrorReporter.h"
#include "DataGrid.h"
#include "EllipsisEdit.h"
#include "GridFilterHeader.h"
#include "GridGroupByBox.h"
#include "GridIndicatorHeader.h"
#include "GridNavigator.h"
#include "GridTableView.h"
#include "GridViewModel.h"

#include <QCheckBox>
#include <QStyleOptionButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>
#include <memory>

// Registers GridFilter with the meta-type system so it can be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(GridFilter)

// The grid over a real query of a real table: the grid and the query must agree on the current
// row in both directions, and what the grid shows must agree with what SQL says about the table.
class TstDataGrid : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void gridAndQueryShareTheCurrentRow();
    void detailFollowsAMoveInTheGrid();
    void hiddenCurrentRowMovesToAListedOne_data();
    void hiddenCurrentRowMovesToAListedOne();
    void filterRowNarrowsAtEachKeystroke_data();
    void filterRowNarrowsAtEachKeystroke();
    void setFiltersShowInTheFilterRow_data();
    void setFiltersShowInTheFilterRow();
    void programsFiltersShowInTheGridsWords_data();
    void programsFiltersShowInTheGridsWords();
    void gridWithoutWordsLooksForEveryText();
    void yesNoColumnFiltersWithACheckBox();
    void sortAndRefreshKeepFocusAndFilter();
    void groupingLevelsAndCounts();
    void groupingFollowsDrops();
    void editingPostsOnRowChangeAndCancels();
    void failedPostKeepsTheGridOnTheQueryRow();
    void readOnlyQueryNeverEdits();
    void ellipsisClickReachesTheHandler();
    void errorsAreReportedAndShownOnce();
    void cutCellsShowTheirWholeText_data();
    void cutCellsShowTheirWholeText();
    void lastColumnTakesTheRoomLeft();
    void navigatorButtonsFollowTheState_data();
    void navigatorButtonsFollowTheState();
    void navigatorKeepsRoomForItsText();
    void styleSheetColoursArePainted_data();
    void styleSheetColoursArePainted();

private:
    void show(DataGrid &grid);
    void shot(DataGrid &grid, const QString &name);
    int displayRowOfId(DataGrid &grid, qint64 id);
    qint64 currentId(PgQuery &q);
    QStringList groupRowTexts(DataGrid &grid);
    void typeIntoCell(QWidget *view, const QString &text);

    std::unique_ptr<GridTestTable> table;
    std::unique_ptr<PgQuery> rows;
    std::unique_ptr<DataGrid> grid;
    std::unique_ptr<DialogRecorder> dialogs;
    std::unique_ptr<ErrorDisplay> display;
};

void TstDataGrid::init()
{
    // The dialog recorder is created first and reset last, so every box shown during a test lands
    // in dialogs->errors.
    dialogs = std::make_unique<DialogRecorder>();
    table = std::make_unique<GridTestTable>();
    rows = table->rows();
    grid = std::make_unique<DataGrid>();
    grid->setColumns({{"id", "idDoc", 60}, {"name", {}, 110}, {"amount", {}, 70}, {"d", {}, 80},
                      {"ts", {}, 130}, {"flag", {}, 40}, {"grp", {}, 60}});
    // The grid keeps a raw pointer to rows, so rows must outlive the grid; cleanup resets the grid
    // before the query.
    grid->setQuery(rows.get());
    grid->setStyleSheet(GridStyleRepository::tableViewStyleSheet());
    grid->setWords(GridStyleRepository::tableViewWords());
    // A fixed starting size gives the row positions and column widths a known base;
    // lastColumnTakesTheRoomLeft starts its width loop from this 720.
    grid->resize(720, 420);
    // As in the program: the grid reports, the error display shows.
    display = std::make_unique<ErrorDisplay>();
}

void TstDataGrid::cleanup()
{
    // The display goes first and the table last, because the queries were built on the table's
    // connection.
    display.reset();
    grid.reset();
    rows.reset();
    table.reset();
    dialogs.reset();
}

void TstDataGrid::show(DataGrid &g)
{
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
}

void TstDataGrid::shot(DataGrid &g, const QString &name)
{
    const QString dir = qEnvironmentVariable("WK_SHOTS_DIR");
    // Without the variable, no picture is taken and the test runs unchanged.
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QCoreApplication::sendPostedEvents();   // pending layout requests: the picture shows the settled grid
    // Each picture is saved as grid_<name>.png; a failed save fails the test.
    QVERIFY(g.grab().save(dir + "/grid_" + name + ".png"));
}

qint64 TstDataGrid::currentId(PgQuery &q)
{
    // Reads the query's current record, not the grid's, so a check on it proves that the query
    // followed the grid.
    return q.fieldValue("id").toLongLong();
}

int TstDataGrid::displayRowOfId(DataGrid &g, qint64 id)
{
    QAbstractItemModel *m = g.tableView()->model();
    // Group rows carry a negative SourceRowRole and are skipped, so only data rows match. The
    // first data row whose column 0 (id) equals id is returned, or -1 if that id is not listed.
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data(GridViewModel::SourceRowRole).toInt() >= 0 && m->index(r, 0).data().toLongLong() == id)
            return r;
    return -1;
}

// The first key opens the cell's editor; the rest go where the keyboard focus then is.
void TstDataGrid::typeIntoCell(QWidget *view, const QString &text)
{
    QTest::keyClicks(view, text.left(1));
    // If the first key opened no editor, as on a read-only query, the rest go to whatever holds
    // the focus, usually the view itself.
    QTest::keyClicks(QApplication::focusWidget(), text.mid(1));
}

QStringList TstDataGrid::groupRowTexts(DataGrid &g)
{
    QStringList texts;
    QAbstractItemModel *m = g.tableView()->model();
    // GroupRole marks the group header rows; their column-0 text has the form "field: value
    // (count)".
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data(GridViewModel::GroupRole).toBool())
            texts << m->index(r, 0).data().toString();
    return texts;
}

void TstDataGrid::gridAndQueryShareTheCurrentRow()
{
    rows->open();
    show(*grid);
    QTableView *view = grid->tableView();
    // After open and show, the first row is current in both the view and the row indicator.
    QCOMPARE(view->currentIndex().row(), 0);
    QCOMPARE(grid->indicator()->currentRow(), 0);

    // The query moves: the grid follows.
    QVERIFY(rows->locate("id", 17));
    // Unsorted and unfiltered, rows are ordered by id from 1, so id 17 is display row 16.
    QCOMPARE(view->currentIndex().row(), 16);
    QCOMPARE(grid->indicator()->currentRow(), 16);
    QVERIFY(view->selectionModel()->isRowSelected(16, QModelIndex()));

    // The grid moves, by mouse and by keyboard: the query follows.
    const QRect cell = view->visualRect(view->model()->index(3, 1));
    // Row 3 is id 4; column 1 is clicked, which is the name column and not the id column.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(currentId(*rows), 4);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(currentId(*rows), 5);
    // focusedRecordNumber counts from 1, so id 5 on the fifth row gives 5, and the info panel
    // names it against the 50 listed rows.
    QCOMPARE(grid->focusedRecordNumber(), 5);
    QVERIFY(grid->navigator()->infoPanel()->text().contains("5 din 50"));

    // The navigator walks the grid's rows.
    grid->navigator()->button(GridNavigator::Last)->click();
    QCOMPARE(currentId(*rows), 50);
    grid->navigator()->button(GridNavigator::Prior)->click();
    QCOMPARE(currentId(*rows), 49);
    // focusFirstRow and focusNextRow move the grid, and the query follows them just as it follows
    // the navigator buttons.
    grid->focusFirstRow();
    QCOMPARE(currentId(*rows), 1);
    QCOMPARE(view->currentIndex().row(), 0);
    grid->focusNextRow();
    QCOMPARE(currentId(*rows), 2);
    shot(*grid, "plain");
}

void TstDataGrid::detailFollowsAMoveInTheGrid()
{
    auto lines = table->lines(rows.get());
    rows->open();
    lines->open();
    show(*grid);
    DataGrid detailGrid;
    detailGrid.setObjectName("detailGrid");
    detailGrid.setGroupByBoxVisible(false);
    detailGrid.setQuery(lines.get());
    // Right after open, the master sits on id 1; td gives master 1 a count of 1 + 1 % 3 = 2 lines.
    QCOMPARE(detailGrid.filteredRecordCount(), 1 + 1 % 3);

    // The ids are visited out of order and end on a smaller id, so the detail must be read again
    // on each move rather than kept.
    for (const qint64 id : {5, 33, 2}) {
        QTableView *view = grid->tableView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(int(id) - 1, 1)).center());
        QCOMPARE(currentId(*rows), id);
        // The expected count comes from SQL rather than from the data formula, so the check holds
        // however td was filled.
        QCOMPARE(lines->recordCount(), table->db.count(QString("select count(*) from td where master_id = %1").arg(id)));
        QCOMPARE(detailGrid.filteredRecordCount(), lines->recordCount());
        // The detail grid's first line belongs to the clicked master, which shows the detail grid
        // was refreshed along with its query.
        QCOMPARE(detailGrid.valuesInViewOrder("master_id").first().toLongLong(), id);
    }
}

void TstDataGrid::hiddenCurrentRowMovesToAListedOne_data()
{
    // Names run Mar, mere, PERE, Prune, caise by id % 5 (Mar for 5, 10, …); amount is id * 1.5,
    // null for 7.
    QTest::addColumn<QString>("arrange");   // "", "sorted" (amount descending) or "grouped" (grp)
    QTest::addColumn<qint64>("focused");
    // The part after the first colon is the filter text, or the focused row's new name before a
    // refresh.
    QTest::addColumn<QString>("hide");      // "filter:<name text>" or "refresh:<new name of the focused row>"
    QTest::addColumn<qint64>("expected");   // 0: no row is listed
    QTest::newRow("filter keeps it") << "" << qint64(10) << "filter:mar" << qint64(10);
    // Traced: filter "mar" lists only names in "Mar" (ids 5, 10, …, 50). Id 3 is hidden, and the
    // next listed id after it is 5.
    QTest::newRow("filter hides it: the next listed") << "" << qint64(3) << "filter:mar" << qint64(5);
    // Filter "mere" lists ids 1, 6, …, 46. Id 50 was the last row, so no row follows it and the
    // row before it, 46, is taken.
    QTest::newRow("filter hides the last: the one before") << "" << qint64(50) << "filter:mere" << qint64(46);
    // Sorted by amount descending, id 8 is followed by 6 and then 5, and 5 is the first of those
    // that is listed.
    QTest::newRow("sorted: the next in the sort order") << "sorted" << qint64(8) << "filter:mar" << qint64(5);
    // The null amount of id 7 sorts last, so nothing follows it and the listed row before it, 5,
    // is taken.
    QTest::newRow("sorted, null amount sorts last: the one before") << "sorted" << qint64(7) << "filter:mar" << qint64(5);
    QTest::newRow("grouped") << "grouped" << qint64(3) << "filter:mar" << qint64(5);
    // With the "mar" filter already set, renaming id 5 to a name without "mar" hides it on
    // refresh, and the next listed row, 10, is taken.
    QTest::newRow("refresh hides it") << "" << qint64(5) << "refresh:Visina 5" << qint64(10);
    // No row matches "zzz", so no row can be current; 0 marks that case.
    QTest::newRow("filter hides every row") << "" << qint64(3) << "filter:zzz" << qint64(0);
    QTest::newRow("sorted, filter hides every row") << "sorted" << qint64(8) << "filter:zzz" << qint64(0);
}

// The operator acts on the grid's current row; it is always one the grid lists, and the details
// show that one.
void TstDataGrid::hiddenCurrentRowMovesToAListedOne()
{
    QFETCH(QString, arrange);
    QFETCH(qint64, focused);
    QFETCH(QString, hide);
    QFETCH(qint64, expected);
    auto lines = table->lines(rows.get());
    rows->open();
    lines->open();
    show(*grid);
    if (arrange == "sorted")
        grid->sortBy("amount", Qt::DescendingOrder);
    if (arrange == "grouped")
        grid->groupBy("grp");
    // section(':', 1) returns everything after the first colon, so a filter text that itself
    // contained colons would still arrive whole.
    const QString how = hide.section(':', 0, 0);
    const QString text = hide.section(':', 1);
    if (how == "refresh")
        grid->setFilterText("name", "mar");
    QVERIFY(rows->locate("id", focused));
    // Precondition: the focused row is listed before it is hidden, so any move afterwards comes
    // from the hiding.
    QVERIFY(grid->hasVisibleCurrentRow());

    if (how == "filter") {
        auto *editor = qobject_cast<QLineEdit *>(grid->filterHeader()->filterEditor(grid->columnIndex("name")));
        QVERIFY(editor);
        editor->setFocus();
        // The filter is typed key by key, so the current row is moved at whichever keystroke first
        // hides it.
        QTest::keyClicks(editor, text);
    } else {
        // The row is renamed in the database behind the query's back; only the Refresh button
        // makes the grid see the change.
        table->db.exec(QString("update t set name = '%1' where id = %2").arg(text).arg(focused));
        grid->navigator()->button(GridNavigator::Refresh)->click();
    }
    QCOMPARE(dialogs->errors, QStringList());

    GridTableView *view = grid->tableView();
    if (expected == 0) {
        QCOMPARE(grid->filteredRecordCount(), 0);
        QVERIFY(!grid->hasVisibleCurrentRow());
        // With nothing listed, the grid reports record number 0, no view index and indicator row
        // -1, and editing is disabled.
        QCOMPARE(grid->focusedRecordNumber(), 0);
        QVERIFY(!view->currentIndex().isValid());
        QCOMPARE(grid->indicator()->currentRow(), -1);
        QVERIFY(!grid->navigator()->button(GridNavigator::Edit)->isEnabled());
        // No row is current, and the details show none.
        QCOMPARE(rows->currentRow(), -1);
        // The details follow the query's empty current row, not the last row that was shown.
        QCOMPARE(lines->recordCount(), 0);
        // The rows come back with the filter's end, and with them the row the query stayed on.
        grid->clearFilter();
        QVERIFY(grid->hasVisibleCurrentRow());
        // Clearing the filter brings back the row the query was on before the filter hid
        // everything, rather than some other row.
        QCOMPARE(currentId(*rows), focused);
        QCOMPARE(view->currentIndex().row(), displayRowOfId(*grid, focused));
        return;
    }
    QVERIFY(grid->hasVisibleCurrentRow());
    QCOMPARE(currentId(*rows), expected);
    QCOMPARE(view->currentIndex().row(), displayRowOfId(*grid, expected));
    // The indicator, the view's current index and its selection all point at the same display row.
    QCOMPARE(grid->indicator()->currentRow(), view->currentIndex().row());
    QVERIFY(view->selectionModel()->isRowSelected(view->currentIndex().row(), QModelIndex()));
    // The details are the listed row's.
    QCOMPARE(lines->recordCount(), table->db.count(QString("select count(*) from td where master_id = %1").arg(expected)));
    for (int r = 0; r < lines->recordCount(); ++r)
        QCOMPARE(lines->value(r, lines->requireField("master_id")).toLongLong(), expected);
}

void TstDataGrid::filterRowNarrowsAtEachKeystroke_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    // Each template is filled with the typed prefix, so the expected count is taken from SQL after
    // every keystroke.
    QTest::addColumn<QString>("sqlMatch");   // %1: the text typed so far
    QTest::newRow("text, any case") << "name" << "mAR" << "name ilike '%' || '%1' || '%'";
    QTest::newRow("text, upper case typed") << "name" << "PE" << "name ilike '%' || '%1' || '%'";
    // Traced: "2" matches ids 2 and 20–29, which is 11 rows. Matching is from the start, so 12 and
    // 42 are not listed.
    QTest::newRow("id from its start") << "id" << "2" << "id::text like '%1' || '%'";
    // "4" lists 4 and 40–49, which is 11 rows; "41" then narrows the list to one row.
    QTest::newRow("id two digits") << "id" << "41" << "id::text like '%1' || '%'";
    QTest::newRow("double from its start") << "amount" << "1.5" << "amount::text like '%1' || '%'";
    // Dates are matched in their shown form DD.MM.YYYY, so "05.02" is a day and a month, not a
    // number.
    QTest::newRow("date as shown") << "d" << "05.02" << "to_char(d, 'DD.MM.YYYY') like '%1' || '%'";
    QTest::newRow("date-time as shown") << "ts" << "01.03.2024 1" << "to_char(ts, 'DD.MM.YYYY HH24:MI:SS') like '%1' || '%'";
}

void TstDataGrid::filterRowNarrowsAtEachKeystroke()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, sqlMatch);
    rows->open();
    show(*grid);
    auto *editor = qobject_cast<QLineEdit *>(grid->filterHeader()->filterEditor(grid->columnIndex(field)));
    QVERIFY(editor);
    editor->setFocus();
    QSignalSpy changes(grid.get(), &DataGrid::filterChanged);
    for (int i = 1; i <= typed.size(); ++i) {
        // toLatin1 is enough because every typed case is ASCII.
        QTest::keyClick(editor, typed.at(i - 1).toLatin1());
        const int expected = table->count(sqlMatch.arg(typed.left(i)));
        // Each keystroke emits exactly one filterChanged, and the listed count, the model's rows
        // and the navigator's total all agree with SQL.
        QCOMPARE(changes.count(), i);
        QCOMPARE(grid->filteredRecordCount(), expected);
        QCOMPARE(grid->tableView()->model()->rowCount(), expected);
        QVERIFY(grid->navigator()->infoPanel()->text().contains(QString("din %1").arg(expected)));
    }
    if (field == "id" && typed == "2")
        QVERIFY(!grid->valuesInViewOrder("id").contains(QVariant(qint64(42))));
    // The picture is taken on the name cases only, so one "filtered" picture is saved per name
    // case.
    if (field == "name")
        shot(*grid, "filtered");
    // An empty editor drops that column's filter.
    editor->clear();
    QCOMPARE(grid->filteredRecordCount(), GridTestTable::kRows);
}

void TstDataGrid::setFiltersShowInTheFilterRow_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sqlMatch");
    // "(gol)" and "(completat)" are the words from tableViewWords for the empty and filled
    // filters, and on a number or date column they test for null.
    QTest::newRow("empty number") << "amount" << "(gol)" << "amount is null";
    QTest::newRow("filled date") << "d" << "(completat)" << "d is not null";
    // On a text column "(gol)" also counts the empty string as empty, and because name is not
    // null, no row matches.
    QTest::newRow("no empty text") << "name" << "(gol)" << "coalesce(name, '') = ''";
    QTest::newRow("date-time from a minute") << "ts" << ">= 02.03.2024 10:00" << "ts >= '2024-03-02 10:00'";
    QTest::newRow("date-time from a second") << "ts" << ">= 02.03.2024 10:00:01" << "ts >= '2024-03-02 10:00:01'";
    QTest::newRow("date-time from a day") << "ts" << ">= 02.03.2024" << "ts >= '2024-03-02'";
    QTest::newRow("date-time from a microsecond") << "ts" << ">= 02.03.2024 09:59:59.999999" << "ts >= '2024-03-02 09:59:59.999999'";
    // A bound a microsecond past a whole hour lists the same rows as "after that hour", because
    // every ts value falls on a whole hour.
    QTest::newRow("date-time just after a whole hour") << "ts" << ">= 02.03.2024 10:00:00.000001" << "ts > '2024-03-02 10:00'";
    QTest::newRow("date from a day") << "d" << ">= 15.01.2024" << "d >= '2024-01-15'";
    // 31.02 is not a day, so the text is taken as plain text, which matches no timestamp.
    QTest::newRow("no such day: a text") << "ts" << ">= 31.02.2024" << "false";
    // ">= 10" is not a date or time, so on a number column it is matched as text and lists
    // nothing.
    QTest::newRow("a number: a text") << "amount" << ">= 10" << "false";
}

// The status views of a screen are these filters: the filter row shows them as typed, and they
// go the usual way, by clearing the editor.
void TstDataGrid::setFiltersShowInTheFilterRow()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, sqlMatch);
    rows->open();
    show(*grid);
    // The grp filter is set first, so the second filter must combine with it rather than replace
    // it.
    grid->setFilterText("grp", "s");
    grid->setFilterText(field, text);
    auto *editor = qobject_cast<QLineEdit *>(grid->filterHeader()->filterEditor(grid->columnIndex(field)));
    QVERIFY(editor);
    QCOMPARE(editor->text(), text);
    QCOMPARE(grid->filteredRecordCount(), table->count(QString("grp ilike '%s%' and (%1)").arg(sqlMatch)));
    // Either no current row is listed, or the query's current row satisfies the filter.
    QVERIFY(!grid->hasVisibleCurrentRow() || table->count(QString("id = %1 and (%2)").arg(rows->fieldValue("id").toLongLong()).arg(sqlMatch)) == 1);
    editor->clear();
    // Clearing one editor drops only that column's filter; the grp filter still holds.
    QCOMPARE(grid->filteredRecordCount(), table->count("grp ilike '%s%'"));
}

void TstDataGrid::programsFiltersShowInTheGridsWords_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<GridFilter>("filter");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("sqlMatch");
    // GridFilter's factory functions build filters by kind; "shown" is how the grid's words write
    // that filter in its editor.
    QTest::newRow("empty number") << "amount" << GridFilter::empty() << "(gol)" << "amount is null";
    QTest::newRow("filled text") << "name" << GridFilter::filled() << "(completat)" << "coalesce(name, '') <> ''";
    QTest::newRow("date-time from a microsecond") << "ts" << GridFilter::atLeast("02.03.2024 10:00:00.000001")
                                                  << ">= 02.03.2024 10:00:00.000001" << "ts > '2024-03-02 10:00'";
    QTest::newRow("date from a day") << "d" << GridFilter::atLeast("15.01.2024") << ">= 15.01.2024" << "d >= '2024-01-15'";
    // atLeast accepts any text, and an impossible day reaches the grid as text, which lists no
    // row.
    QTest::newRow("no such day lists nothing") << "ts" << GridFilter::atLeast("31.02.2024") << ">= 31.02.2024" << "false";
    QTest::newRow("a moment in a number column lists nothing") << "amount" << GridFilter::atLeast("15.01.2024")
                                                               << ">= 15.01.2024" << "false";
    // GridFilter::text("mar") behaves like "mar" typed by hand: a case-blind match anywhere in the
    // name.
    QTest::newRow("a text") << "name" << GridFilter::text("mar") << "mar" << "name ilike '%mar%'";
}

// A screen's status views set filters by their kind; the filter row shows them in the grid's
// words, and the operator goes on from there as from a filter typed by hand.
void TstDataGrid::programsFiltersShowInTheGridsWords()
{
    QFETCH(QString, field);
    QFETCH(GridFilter, filter);
    QFETCH(QString, shown);
    QFETCH(QString, sqlMatch);
    rows->open();
    show(*grid);
    QSignalSpy changes(grid.get(), &DataGrid::filterChanged);
    grid->setFilter(field, filter);
    // Setting a filter from the program emits one filterChanged, as a single typed change would.
    QCOMPARE(changes.count(), 1);
    auto *editor = qobject_cast<QLineEdit *>(grid->filterHeader()->filterEditor(grid->columnIndex(field)));
    QVERIFY(editor);
    QCOMPARE(editor->text(), shown);
    // filterText reads the same text as the editor, so the program's filter and one typed by hand
    // cannot be told apart.
    QCOMPARE(grid->filterText(field), shown);
    QCOMPARE(grid->filteredRecordCount(), table->count(sqlMatch));
    // Set again, it changes nothing, as the same text typed again would not.
    grid->setFilter(field, filter);
    QCOMPARE(changes.count(), 1);
    // No filter: every row again, and an empty editor.
    grid->setFilter(field, GridFilter());
    QCOMPARE(changes.count(), 2);
    QCOMPARE(editor->text(), QString());
    QCOMPARE(grid->filteredRecordCount(), GridTestTable::kRows);
}

// The words are the application's: a grid given none looks for "(gol)" as a text, and its group
// rows of a yes/no column name no value.
void TstDataGrid::gridWithoutWordsLooksForEveryText()
{
    // An empty GridWords gives the filter no special texts, so "(gol)" is looked for as text.
    grid->setWords(GridWords());
    rows->open();
    show(*grid);
    grid->setFilterText("name", "(gol)");
    // The name column holds no "(gol)", so both SQL and the grid list zero rows.
    QCOMPARE(grid->filteredRecordCount(), table->count("name like '%(gol)%'"));
    QCOMPARE(grid->filteredRecordCount(), 0);
    grid->setFilterText("name", QString());
    grid->groupBy("flag");
    grid->collapseAll();
    // With no words, a yes/no group row names no value, which leaves two spaces before the count;
    // the false group comes before the true group.
    QCOMPARE(groupRowTexts(*grid), (QStringList{"flag:  (" + table->scalar("select count(*) from t where not flag") + ")",
                                                "flag:  (" + table->scalar("select count(*) from t where flag") + ")"}));
}

void TstDataGrid::yesNoColumnFiltersWithACheckBox()
{
    rows->open();
    show(*grid);
    auto *box = qobject_cast<QCheckBox *>(grid->filterHeader()->filterEditor(grid->columnIndex("flag")));
    QVERIFY(box);
    QStyleOptionButton option;
    option.initFrom(box);
    // The click goes to the centre of the check box's indicator area as the style lays it out, so
    // it lands on the box and not on empty space.
    const QPoint tick = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    // Each click: only the ticked rows, only the others, all again.
    for (const QString &where : {QString("flag"), QString("not flag"), QString("true")}) {
        QTest::mouseClick(box, Qt::LeftButton, {}, tick);
        // The third state lists every row; the condition "true" makes SQL count the whole table.
        QCOMPARE(grid->filteredRecordCount(), table->count(where));
    }
}

void TstDataGrid::sortAndRefreshKeepFocusAndFilter()
{
    rows->open();
    show(*grid);
    grid->setFilterText("name", "e");
    // Case-blind "e" lists the mere, PERE, Prune and caise rows and hides only the Mar rows.
    const QString filter = "name ilike '%e%'";
    QHeaderView *header = grid->filterHeader();
    const int amountColumn = grid->columnIndex("amount");
    // The point is 10 px into the amount section and 6 px from the header's top, so both clicks
    // land on the same section.
    const QPoint amountHeader(header->sectionViewportPosition(amountColumn) + 10, 6);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, amountHeader);
    // The first click sorts ascending and the second reverses it, which is the order checked just
    // below.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, amountHeader);
    QCOMPARE(grid->sortField(), QString("amount"));
    QCOMPARE(grid->sortOrder(), Qt::DescendingOrder);

    // Returns the ids in SQL's order for the given filter and order, wrapped as QVariants to
    // compare with valuesInViewOrder.
    auto sqlIds = [this](const QString &where, const QString &order) {
        QList<QVariant> ids;
        const QString list = table->scalar(QString("select string_agg(id::text, ',' order by %1) from t where %2").arg(order, where));
        for (const QString &id : list.split(','))
            ids << QVariant(id.toLongLong());
        return ids;
    };
    // The grid's order is amount descending with the null amount (id 7) last and ties broken by
    // id, and it matches this SQL order.
    QCOMPARE(grid->valuesInViewOrder("id"), sqlIds(filter, "amount desc nulls last, id"));

    // Focus the fourth row, then change the table underneath and refresh.
    grid->focusFirstRow();
    grid->focusNextRow();
    grid->focusNextRow();
    grid->focusNextRow();
    const qint64 focused = currentId(*rows);
    const int focusedRow = grid->tableView()->currentIndex().row();
    // New row 51 has the highest amount and an "e" in its name, so it is listed first. Id 3 keeps
    // an "e" as "Zmeura" and keeps its place.
    table->db.exec("insert into t values (51, 'Cires nou', 200, null, null, true, 'Est'); update t set name = 'Zmeura' where id = 3;");
    grid->navigator()->button(GridNavigator::Refresh)->click();
    QCOMPARE(dialogs->errors, QStringList());
    // The refresh keeps the query on the same record, found by id, even though its display row
    // changed.
    QCOMPARE(currentId(*rows), focused);
    QCOMPARE(grid->filterText("name"), QString("e"));
    QCOMPARE(grid->sortField(), QString("amount"));
    QCOMPARE(grid->valuesInViewOrder("id"), sqlIds(filter, "amount desc nulls last, id"));
    // The focused row is among the first four and the new row sorts before it, so its display row
    // moves down by exactly one.
    QCOMPARE(grid->tableView()->currentIndex().row(), focusedRow + 1);   // the new row sorts first
    QCOMPARE(displayRowOfId(*grid, focused), grid->tableView()->currentIndex().row());

    // Ctrl+click ends the sorting; the filter stays.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::ControlModifier, amountHeader);
    // After Ctrl+click the view falls back to the query's own order, by id, still filtered.
    QCOMPARE(grid->sortField(), QString());
    QCOMPARE(grid->valuesInViewOrder("id"), sqlIds(filter, "id"));
    QCOMPARE(currentId(*rows), focused);
}

void TstDataGrid::groupingLevelsAndCounts()
{
    rows->open();
    show(*grid);
    grid->groupBy("grp");
    // Group rows read "field: value (count)" with the values in ascending order: Est, Nord, Sud.
    const QStringList groups = {"grp: Est (" + table->scalar("select count(*) from t where grp = 'Est'") + ")",
                                "grp: Nord (" + table->scalar("select count(*) from t where grp = 'Nord'") + ")",
                                "grp: Sud (" + table->scalar("select count(*) from t where grp = 'Sud'") + ")"};
    // The current row's group opens so the focused row stays in sight; close them all first.
    grid->collapseAll();
    QCOMPARE(groupRowTexts(*grid), groups);
    // The column being grouped by is hidden from the view while its grouping is on.
    QVERIFY(grid->tableView()->isColumnHidden(grid->columnIndex("grp")));

    // A second groupBy adds a level under each grp group rather than replacing the first.
    grid->groupBy("flag");
    grid->expandAll();
    QStringList expected;
    for (const QString &g : QStringList{"Est", "Nord", "Sud"}) {
        expected << "grp: " + g + " (" + table->scalar(QString("select count(*) from t where grp = '%1'").arg(g)) + ")";
        for (const QString &f : QStringList{"false", "true"})
            expected << QString("flag: %1 (%2)").arg(f == "true" ? "Da" : "Nu",
                                                    table->scalar(QString("select count(*) from t where grp = '%1' and flag = %2").arg(g, f)));
    }
    QCOMPARE(groupRowTexts(*grid), expected);
    // Fully expanded, the model holds three grp rows, six flag rows and all 50 data rows.
    QCOMPARE(grid->tableView()->model()->rowCount(), expected.size() + GridTestTable::kRows);

    // Records come in the order the groups show them.
    QList<QVariant> ids;
    // The records appear in the order of their groups and then by id, as in SQL's order by grp,
    // flag, id.
    for (const QString &id : table->scalar("select string_agg(id::text, ',' order by grp, flag, id) from t").split(','))
        ids << QVariant(id.toLongLong());
    QCOMPARE(grid->valuesInViewOrder("id"), ids);
    shot(*grid, "grouped");

    // Collapsing a group hides its rows; the key opens it again.
    GridTableView *view = grid->tableView();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 0));
    // Row 0 is the Est group row; Minus collapses it and hides its two flag sub-groups, so two
    // group rows fewer are listed.
    QTest::keyClick(view, Qt::Key_Minus);
    QCOMPARE(groupRowTexts(*grid).size(), expected.size() - 2);
    QTest::keyClick(view, Qt::Key_Plus);
    QCOMPARE(groupRowTexts(*grid).size(), expected.size());

    // New data regroup: a refresh brings new counts.
    table->db.exec("update t set grp = 'Est' where grp = 'Sud' and id < 20");
    // The refresh regroups from the new data, so Est's count grows by the Sud rows that were
    // moved.
    rows->refresh();
    QCOMPARE(groupRowTexts(*grid).first(), "grp: Est (" + table->scalar("select count(*) from t where grp = 'Est'") + ")");
    QCOMPARE(grid->filteredRecordCount(), GridTestTable::kRows);

    // A filter narrows the groups and their counts.
    grid->setFilterText("name", "mere");
    // The filter also narrows the group counts, so each count is that of the listed rows only.
    QCOMPARE(grid->filteredRecordCount(), table->count("name ilike '%mere%'"));
    QCOMPARE(groupRowTexts(*grid).first(), "grp: Est (" + table->scalar("select count(*) from t where grp = 'Est' and name ilike '%mere%'") + ")");
}

void TstDataGrid::groupingFollowsDrops()
{
    rows->open();
    show(*grid);
    auto drop = [this](QWidget *target, const char *format, int column, QPoint pos) {
        QMimeData mime;
        // The payload is the column index and the grid's address, as decimal text separated by a
        // space; these are what the drop targets read.
        mime.setData(format, QByteArray::number(column) + ' ' + QByteArray::number(quintptr(grid.get())));
        // As a drag ends over a widget: it enters (and becomes the target), then drops.
        QDragEnterEvent enter(pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // Each event must be accepted; a refused enter would make the drop a different case.
        QVERIFY(enter.isAccepted());
        QDropEvent event(pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        QVERIFY(event.isAccepted());
    };
    GridGroupByBox *box = grid->groupByBox();
    // Dropped on the empty box, the grp header becomes the only grouping.
    drop(box, GridFilterHeader::kColumnMime, grid->columnIndex("grp"), QPoint(5, 5));
    QCOMPARE(grid->groupFields(), QStringList({"grp"}));
    // A second header dropped before the first chip becomes the first level.
    drop(box, GridFilterHeader::kColumnMime, grid->columnIndex("flag"), QPoint(1, 5));
    QCOMPARE(grid->groupFields(), QStringList({"flag", "grp"}));
    // The first chip names the first level, which is now flag.
    QCOMPARE(box->chip(0)->text(), QString("flag"));
    // A chip dropped on the headers ends its grouping; a double click on a chip too.
    drop(grid->filterHeader()->viewport(), GridFilterHeader::kGroupMime, grid->columnIndex("flag"), QPoint(5, 5));
    QCOMPARE(grid->groupFields(), QStringList({"grp"}));
    // Ending a grouping shows the grouped column in the view again.
    QVERIFY(!grid->tableView()->isColumnHidden(grid->columnIndex("flag")));
    QTest::mouseDClick(box->chip(0), Qt::LeftButton);
    QCOMPARE(grid->groupFields(), QStringList());
    // With no grouping left there are no group rows, only the 50 data rows.
    QCOMPARE(grid->tableView()->model()->rowCount(), GridTestTable::kRows);
}

void TstDataGrid::editingPostsOnRowChangeAndCancels()
{
    rows->open();
    show(*grid);
    GridTableView *view = grid->tableView();
    const int nameColumn = grid->columnIndex("name");
    view->setFocus();
    // Display row 2 is id 3; the current cell is set in the name column so typing edits the name.
    view->setCurrentIndex(view->model()->index(2, nameColumn));
    QCOMPARE(currentId(*rows), 3);
    const QString original = rows->fieldText("name");

    typeIntoCell(view, "Visine");
    // The first typed key puts the query into Edit, and the indicator and the Post and Cancel
    // buttons follow that state.
    QCOMPARE(rows->state(), PgQuery::State::Edit);
    QCOMPARE(grid->indicator()->mark(), GridIndicatorHeader::Mark::Edit);
    QVERIFY(grid->navigator()->button(GridNavigator::Post)->isEnabled());
    QVERIFY(grid->navigator()->button(GridNavigator::Cancel)->isEnabled());
    shot(*grid, "editing");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!view->isEditingCell());
    QCOMPARE(rows->fieldText("name"), QString("Visine"));
    // Return closes the cell editor but does not post: the query holds the new name while the
    // table still holds the old one.
    QCOMPARE(table->scalar("select name from t where id = 3"), original);

    // Leaving the row posts it.
    QTest::keyClick(view, Qt::Key_Down);
    // The Down key first posts the pending edit and then moves, so the query is back in Browse on
    // id 4 and the table has the name.
    QCOMPARE(currentId(*rows), 4);
    QCOMPARE(rows->state(), PgQuery::State::Browse);
    QCOMPARE(table->scalar("select name from t where id = 3"), QString("Visine"));

    // Enter moves on when the option is on; the navigator's cancel drops the edit.
    grid->setEnterMovesToNextCell(true);
    view->setCurrentIndex(view->model()->index(3, nameColumn));
    typeIntoCell(view, "Gutui");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // With this option on, Return closes the editor and moves one column to the right, while the
    // row stays in Edit.
    QTRY_COMPARE(view->currentIndex().column(), nameColumn + 1);
    QCOMPARE(rows->fieldText("name"), QString("Gutui"));
    grid->navigator()->button(GridNavigator::Cancel)->click();
    QCOMPARE(rows->state(), PgQuery::State::Browse);
    // Cancel puts back the name the table holds, and the cell shows that name again.
    QCOMPARE(rows->fieldText("name"), table->scalar("select name from t where id = 4"));
    QCOMPARE(view->model()->index(3, nameColumn).data().toString(), rows->fieldText("name"));

    // A check box cell edits at a click; the navigator's post stores it.
    const int flagColumn = grid->columnIndex("flag");
    const bool before = rows->fieldValue("flag").toBool();
    // A single click on a check box cell toggles it and starts an edit without opening an editor.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(3, flagColumn)).center());
    QCOMPARE(rows->state(), PgQuery::State::Edit);
    grid->navigator()->button(GridNavigator::Post)->click();
    // Postgres sends booleans as text "t" or "f", so the stored value is the opposite of the one
    // before the click.
    QCOMPARE(table->scalar("select flag from t where id = 4"), QString(before ? "f" : "t"));
    QCOMPARE(dialogs->errors, QStringList());
}

void TstDataGrid::failedPostKeepsTheGridOnTheQueryRow()
{
    rows->open();
    show(*grid);
    GridTableView *view = grid->tableView();
    view->setFocus();
    // Display row 9 is id 10; typing "-5" breaks the table's check that amount is not negative,
    // but only when the row is posted.
    view->setCurrentIndex(view->model()->index(9, grid->columnIndex("amount")));
    typeIntoCell(view, "-5");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!view->isEditingCell());
    QCOMPARE(rows->state(), PgQuery::State::Edit);

    // The table refuses the value: the query stays on its row in edit, and so does the grid.
    QTest::keyClick(view, Qt::Key_Down);
    // The move tries to post, the table refuses, and exactly one error box is recorded.
    QCOMPARE(dialogs->errors.size(), 1);
    QCOMPARE(currentId(*rows), 10);
    QCOMPARE(rows->state(), PgQuery::State::Edit);
    // The grid does not move ahead of the query: the view and the indicator stay on row 9 while
    // the query stays in Edit.
    QCOMPARE(view->currentIndex().row(), 9);
    QCOMPARE(grid->indicator()->currentRow(), 9);
    grid->navigator()->button(GridNavigator::Cancel)->click();
    QTest::keyClick(view, Qt::Key_Down);
    // After Cancel nothing is pending, so the same key moves on to id 11.
    QCOMPARE(currentId(*rows), 11);
}

void TstDataGrid::readOnlyQueryNeverEdits()
{
    // rows(false) makes the query read-only, and the grid then disables editing for it.
    auto readOnly = table->rows(false);
    readOnly->open();
    grid->setQuery(readOnly.get());
    show(*grid);
    GridTableView *view = grid->tableView();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(1, grid->columnIndex("name")));
    typeIntoCell(view, "abc");
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->currentIndex()).center());
    // Typing, a double click and a click on a check box are each a way to start an edit, and none
    // of them opens an editor here.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, grid->columnIndex("flag"))).center());
    QVERIFY(!view->isEditingCell());
    QCOMPARE(readOnly->state(), PgQuery::State::Browse);
    QVERIFY(!grid->navigator()->button(GridNavigator::Edit)->isEnabled());
    QCOMPARE(dialogs->errors, QStringList());
}

void TstDataGrid::ellipsisClickReachesTheHandler()
{
    int calls = 0;
    QList<GridColumn> columns = grid->columns();
    // The handler writes through the query, so the open editor and the cell must show the new
    // value.
    columns[grid->columnIndex("name")].onEllipsis = [&] {
        ++calls;
        rows->setFieldValue("name", QString("Ales din lista"));
    };
    // columns() gives back a copy; the handler takes effect only once the changed list is set
    // back.
    grid->setColumns(columns);
    QSignalSpy clicked(grid.get(), &DataGrid::ellipsisClicked);
    rows->open();
    show(*grid);
    GridTableView *view = grid->tableView();
    const QModelIndex cell = view->model()->index(4, grid->columnIndex("name"));
    view->setCurrentIndex(cell);
    // For a column with an onEllipsis handler, the cell's editor is an EllipsisEdit, a child of
    // the view.
    view->edit(cell);
    auto *editor = view->findChild<EllipsisEdit *>();
    QVERIFY(editor);
    QTest::mouseClick(editor->button(), Qt::LeftButton);
    QCOMPARE(calls, 1);
    QCOMPARE(clicked.count(), 1);
    // The signal carries the column's field name, and it is emitted alongside the handler call.
    QCOMPARE(clicked.first().first().toString(), QString("name"));
    QCOMPARE(rows->state(), PgQuery::State::Edit);
    QCOMPARE(editor->text(), QString("Ales din lista"));
    QCOMPARE(view->model()->index(4, grid->columnIndex("name")).data().toString(), QString("Ales din lista"));
}

// The grid shows no window: what fails is reported to ErrorReporter, once, with the text the
// operator reads, and the grid stays as it was. A box opens only where an error display lives.
void TstDataGrid::errorsAreReportedAndShownOnce()
{
    // With no display, reported errors open no box. The fixture grid is detached, so only the grid
    // named alone reacts to the query.
    display.reset();
    grid->setQuery(nullptr);
    DataGrid alone;
    alone.setColumns(grid->columns());
    QList<GridColumn> columns = alone.columns();
    columns[alone.columnIndex("name")].onEllipsis = [] { throw AppError("Lista nu poate fi deschisa"); };
    alone.setColumns(columns);
    alone.setQuery(rows.get());
    rows->open();
    alone.resize(720, 420);
    alone.show();
    QVERIFY(QTest::qWaitForWindowExposed(&alone));
    // Counts every report; each case below must add exactly one.
    QSignalSpy reported(&ErrorReporter::instance(), &ErrorReporter::reported);
    GridTableView *view = alone.tableView();

    // A value the cell cannot take.
    view->setFocus();
    view->setCurrentIndex(view->model()->index(1, alone.columnIndex("amount")));
    typeIntoCell(view, "abc");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!view->isEditingCell());
    QCOMPARE(reported.count(), 1);
    // The report names the text the cell refused, and the field keeps the amount the table holds.
    QVERIFY2(reported.last().first().toString().contains("abc"), qPrintable(reported.last().first().toString()));
    QCOMPARE(rows->fieldValue("amount").toDouble(), table->scalar("select amount from t where id = 2").toDouble());

    // A handler's error.
    const QModelIndex cell = view->model()->index(1, alone.columnIndex("name"));
    view->setCurrentIndex(cell);
    view->edit(cell);
    auto *editor = view->findChild<EllipsisEdit *>();
    QVERIFY(editor);
    QTest::mouseClick(editor->button(), Qt::LeftButton);
    QCOMPARE(reported.count(), 2);
    QCOMPARE(reported.last().first().toString(), QString("Lista nu poate fi deschisa"));
    // finishEditing(false) closes the editor without keeping its text, so the query is left as the
    // handler left it.
    view->finishEditing(false);

    // A move whose pending edit the table refuses.
    rows->edit();
    // The edit is set on the query directly, so the Down key is the first step that tries to post
    // it.
    rows->setFieldValue("amount", -5);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(reported.count(), 3);
    QCOMPARE(currentId(*rows), 2);
    // After the refused post, the query stays on id 2 and the view stays on row 1.
    QCOMPARE(view->currentIndex().row(), 1);
    // The pending edit is dropped so the cases below start from Browse.
    rows->cancel();

    // No display: no box opened.
    QCOMPARE(dialogs->errors, QStringList());

    // With the program's display, the same error shows, once.
    display = std::make_unique<ErrorDisplay>();
    // The closed editor is only deleted later; flushing the deferred deletes makes findChild
    // return the new editor rather than the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);   // the closed editor goes
    view->setCurrentIndex(cell);
    view->edit(cell);
    editor = view->findChild<EllipsisEdit *>();
    QVERIFY(editor);
    QTest::mouseClick(editor->button(), Qt::LeftButton);
    QCOMPARE(reported.count(), 4);
    // With a display present, the same report opens one box; the box shows the reported text with
    // a full stop added.
    QCOMPARE(dialogs->errors, QStringList{"Lista nu poate fi deschisa."});
    view->finishEditing(false);
}

void TstDataGrid::cutCellsShowTheirWholeText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("cut");
    QTest::newRow("fits") << "Mere 3" << false;
    // The name column is 110 px wide, so this text is cut by width; the next case is cut at its
    // line break.
    QTest::newRow("wider than its column") << QString("Comanda nu s-a putut importa: ") + QString("motiv lung ").repeated(20) << true;
    QTest::newRow("second line") << "Linia intai\nLinia a doua" << true;
    // A tooltip is rich text, so the markup must come back as the characters typed and not as bold
    // text.
    QTest::newRow("markup shown as typed") << "<b>" + QString("x").repeated(60) + "</b>" << true;
}

// A cell that shows part of its value gives the whole of it as its tooltip; one that shows all of
// it gives none.
void TstDataGrid::cutCellsShowTheirWholeText()
{
    QFETCH(QString, name);
    QFETCH(bool, cut);
    // Dollar quoting lets quotes, line breaks and angle brackets go in without escaping.
    table->db.exec(QStringLiteral("update t set name = $n$%1$n$ where id = 3").arg(name));
    rows->open();
    show(*grid);
    GridTableView *view = grid->tableView();
    // Any tooltip left over from an earlier test is hidden, so isVisible reflects only this event.
    QToolTip::hideText();
    const QRect cell = view->visualRect(view->model()->index(displayRowOfId(*grid, 3), grid->columnIndex("name")));
    QHelpEvent event(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(view->viewport(), &event);
    if (!cut) {
        QVERIFY(!QToolTip::isVisible());
        return;
    }
    // The tooltip may show after a delay, hence the retrying check.
    QTRY_VERIFY(QToolTip::isVisible());
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    // Parsing the tooltip as HTML and comparing its plain text proves the value was escaped and
    // its line break kept.
    QCOMPARE(shown.toPlainText(), name);
}

// The last shown column widens to the view's right edge and gives the room back when the grid
// narrows; when grouping hides it, the new last column takes over. A filter the program sets
// reads whole in its cell.
void TstDataGrid::lastColumnTakesTheRoomLeft()
{
    GridFilterHeader *header = grid->filterHeader();
    const int grp = grid->columnIndex("grp");
    const int flag = grid->columnIndex("flag");
    const int ownGrp = header->sectionSize(grp);
    // Both widths are read before the grid is shown; they are the widths the columns ask for
    // themselves.
    const int ownFlag = header->sectionSize(flag);
    rows->open();
    show(*grid);
    QWidget *viewport = grid->tableView()->viewport();
    // Sums the visible sections other than the one given, which is the room left for that last
    // column.
    const auto othersThan = [&](int last) {
        int sum = 0;
        for (int c = 0; c < header->count(); ++c)
            if (c != last && !header->isSectionHidden(c))
                sum += header->sectionSize(c);
        return sum;
    };
    for (const int width : {720, 1400, 300, 900}) {
        grid->resize(width, 420);
        QCoreApplication::processEvents();
        // Traced: at 300 px the other columns already exceed the viewport, so the difference is
        // negative and grp keeps its own width.
        QCOMPARE(header->sectionSize(grp), std::max(ownGrp, viewport->width() - othersThan(grp)));
        // Filled, the columns need no horizontal scrolling.
        if (header->sectionSize(grp) > ownGrp)
            QTRY_COMPARE(grid->tableView()->horizontalScrollBar()->maximum(), 0);
    }
    // The loop ends at 900, which is wider than all the columns, so grp is stretched.
    QVERIFY(header->sectionSize(grp) > ownGrp);

    grid->groupBy("grp");
    QCoreApplication::processEvents();
    QVERIFY(header->isSectionHidden(grp));
    QCOMPARE(header->sectionSize(flag), std::max(ownFlag, viewport->width() - othersThan(flag)));
    // Once grp is hidden by grouping, flag is the last shown column and takes the room that is
    // left.
    QVERIFY(header->sectionSize(flag) > ownFlag);
    grid->ungroup("grp");
    QCoreApplication::processEvents();
    // After ungrouping, flag returns to its own width and grp takes the room again.
    QCOMPARE(header->sectionSize(flag), ownFlag);
    QVERIFY(header->sectionSize(grp) > ownGrp);

    const QString moment = QStringLiteral(">= 01.03.2024 08:00:00.123456");
    grid->setFilterText("ts", moment);
    QWidget *editor = header->filterEditor(grid->columnIndex("ts"));
    // The filter set by the program fits whole in its editor with 8 px to spare.
    QVERIFY(editor->fontMetrics().horizontalAdvance(moment) + 8 <= editor->width());
    // Every ts falls at 09:00 or later on that day, so the bound keeps all 50 rows listed.
    QCOMPARE(grid->tableView()->model()->rowCount(), 50);
}

void TstDataGrid::navigatorButtonsFollowTheState_data()
{
    QTest::addColumn<QString>("state");
    // The insert and delete buttons appear in no row, so the grid never enables them in any of
    // these states.
    QTest::addColumn<QString>("enabled");   // the buttons enabled, in the navigator's order
    QTest::newRow("closed") << "closed" << "";
    QTest::newRow("first row") << "first" << "next last edit refresh";
    QTest::newRow("middle row") << "middle" << "first prior next last edit refresh";
    QTest::newRow("last row") << "last" << "first prior edit refresh";
    QTest::newRow("editing") << "editing" << "first prior next last post cancel refresh";
    QTest::newRow("read-only query") << "readonly" << "first prior next last refresh";
    QTest::newRow("read-only grid") << "readonlygrid" << "first prior next last refresh";
    QTest::newRow("filtered to one row") << "onerow" << "edit refresh";
}

void TstDataGrid::navigatorButtonsFollowTheState()
{
    QFETCH(QString, state);
    QFETCH(QString, enabled);
    auto readOnly = table->rows(false);
    // The read-only query is always built but is bound only in that state.
    if (state == "readonly")
        grid->setQuery(readOnly.get());
    if (state != "closed")
        grid->query()->open();
    // moveTo(20) is a row away from both ends, so both the backward and the forward buttons can be
    // enabled.
    if (state == "middle" || state == "editing" || state.startsWith("readonly"))
        grid->query()->moveTo(20);
    if (state == "last")
        grid->focusLastRow();
    if (state == "editing")
        grid->query()->edit();
    if (state == "readonlygrid")
        grid->setReadOnly(true);
    if (state == "onerow") {
        // "33" matches only id 33 from its start, so with one row listed every move button is off.
        grid->setFilterText("id", "33");
        grid->focusFirstRow();
    }
    // The names are indexed by GridNavigator::Button value and must follow its order.
    const QStringList names = {"first", "prior", "next", "last", "insert", "delete", "edit", "post", "cancel", "refresh"};
    QStringList actual;
    for (int b = 0; b < GridNavigator::ButtonCount; ++b)
        if (grid->navigator()->button(GridNavigator::Button(b))->isEnabled())
            actual << names[b];
    QCOMPARE(actual.join(' '), enabled);
}

void TstDataGrid::navigatorKeepsRoomForItsText()
{
    // A window takes its minimum from its grids once: the navigator asks the same room whatever
    // its panel shows, has shown, or has never shown, and at that room the panel reads whole.
    GridNavigator navigator;
    QLabel *panel = navigator.infoPanel();
    const int minimum = navigator.minimumSizeHint().width();
    // The longest text for five-digit counts; the width the navigator asks for must fit it.
    const QString longest = GridNavigator::infoText(99999, 99998, 99999);
    QCOMPARE(longest, QStringLiteral("Inregistrarea 99999 din 99998 (filtrate din 99999)"));
    // An empty text and a text never shown before are included, and the minimum width must not
    // change for any of them.
    for (const QString &text : {GridNavigator::infoText(1, 50, 50), longest, GridNavigator::infoText(0, 0, 0), QString()}) {
        navigator.setInfo(text);
        QCOMPARE(panel->text(), text);
        QCOMPARE(navigator.minimumSizeHint().width(), minimum);
    }
    navigator.setInfo(longest);
    navigator.resize(navigator.minimumSizeHint());
    navigator.show();
    QVERIFY(QTest::qWaitForWindowExposed(&navigator));
    // At its minimum size, the panel shows the longest text without cutting it.
    QVERIFY2(panel->fontMetrics().horizontalAdvance(longest) <= panel->contentsRect().width(),
             qPrintable(QString::number(panel->contentsRect().width())));
    QVERIFY(navigator.rect().contains(panel->geometry()));
    for (int b = 0; b < GridNavigator::ButtonCount; ++b) {
        QToolButton *button = navigator.button(GridNavigator::Button(b));
        QVERIFY2(button->width() >= button->minimumSizeHint().width(),
                 qPrintable(QStringLiteral("%1 \"%2\": %3 of %4").arg(button->objectName(), button->text())
                                .arg(button->width()).arg(button->minimumSizeHint().width())));
        // Every button gets at least the width it asks for and sits entirely to the left of the
        // panel.
        QVERIFY(button->geometry().right() < panel->geometry().left());
    }
    // A larger font asks more room.
    QFont larger = navigator.font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    navigator.setFont(larger);
    // With the doubled font, the panel's minimum width is measured again, so the room follows the
    // font.
    QVERIFY(panel->minimumWidth() >= panel->fontMetrics().horizontalAdvance(longest));
    QVERIFY(navigator.minimumSizeHint().width() > minimum);
}

void TstDataGrid::styleSheetColoursArePainted_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QColor>("colour");
    // Each colour is the one the style sheet gives that part. Colours are compared by name, so
    // only the red, green and blue values count.
    QTest::newRow("header") << "header" << QColor(0x31, 0x6A, 0xC5);
    QTest::newRow("even row") << "even" << QColor(0xD9, 0xEA, 0xF7);
    QTest::newRow("odd row") << "odd" << QColor(0xEA, 0xF3, 0xFB);
    QTest::newRow("selected row, grid focused") << "selected" << QColor(0x31, 0x6A, 0xC5);
    QTest::newRow("selected row, grid not focused") << "inactive" << QColor(0xA4, 0xC4, 0xEB);
    QTest::newRow("indicator") << "indicator" << QColor(0xA4, 0xC4, 0xEB);
    QTest::newRow("group-by box") << "groupbox" << QColor(0xFE, 0xD5, 0x47);
    QTest::newRow("empty area") << "empty" << QColor(0xFF, 0xFB, 0xF0);
    QTest::newRow("group row") << "group" << QColor(0xF1, 0xEF, 0xE2);
    QTest::newRow("filter row") << "filter" << QColor(0xFF, 0xFF, 0xE1);
}

void TstDataGrid::styleSheetColoursArePainted()
{
    QFETCH(QString, part);
    QFETCH(QColor, colour);
    grid->setStyleSheet(GridStyleRepository::tableViewStyleSheet());
    // Only five rows remain, which leaves the lower viewport empty for the "empty" sample.
    table->db.exec("delete from t where id > 5");
    rows->open();
    QLineEdit elsewhere;
    elsewhere.setObjectName("elsewhere");
    show(*grid);
    GridTableView *view = grid->tableView();
    if (part == "group")
        grid->groupBy("grp");
    if (part == "inactive") {
        elsewhere.show();
        // A second window takes the focus, so the grid paints its selection as inactive.
        elsewhere.activateWindow();
        elsewhere.setFocus();
    } else {
        view->setFocus();
    }
    // Focus changes arrive through events, so the check retries until the wanted state holds.
    QTRY_VERIFY(part == "inactive" ? !view->hasFocus() : view->hasFocus());
    const int nameColumn = grid->columnIndex("name");
    auto inView = [&](int row) {
        const QRect r = view->visualRect(view->model()->index(row, nameColumn));
        // The sample point is 6 px inside the name cell's right edge and 2 px below its top, away
        // from the text, mapped into grid coordinates.
        return view->viewport()->mapTo(grid.get(), QPoint(r.right() - 6, r.top() + 2));
    };
    QPoint at;
    if (part == "header")
        at = grid->filterHeader()->viewport()->mapTo(grid.get(), QPoint(grid->filterHeader()->sectionViewportPosition(nameColumn) + grid->filterHeader()->sectionSize(nameColumn) - 6, 2));
    else if (part == "even")
        at = inView(2);
    else if (part == "odd")
        at = inView(1);
    else if (part == "selected" || part == "inactive")
        at = inView(0);
    else if (part == "indicator")
        at = grid->indicator()->viewport()->mapTo(grid.get(), QPoint(1, grid->indicator()->sectionViewportPosition(2) + 2));
    else if (part == "groupbox")
        at = grid->groupByBox()->mapTo(grid.get(), QPoint(grid->groupByBox()->width() - 4, 2));
    else if (part == "empty")
        at = view->viewport()->mapTo(grid.get(), QPoint(view->viewport()->width() - 3, view->viewport()->height() - 3));
    else if (part == "group")
        at = inView(0);
    else if (part == "filter")
        at = grid->filterHeader()->filterEditor(nameColumn)->mapTo(grid.get(), QPoint(grid->filterHeader()->filterEditor(nameColumn)->width() - 3, 3));
    const QImage image = grid->grab().toImage();
    // grab gives an image at the device pixel ratio, so the point is scaled to the physical pixel
    // before sampling.
    QCOMPARE(image.pixelColor(at * image.devicePixelRatio()).name(), colour.name());
}

// QTEST_MAIN creates a full QApplication, which the widgets, windows and focus in these tests
// need.
QTEST_MAIN(TstDataGrid)
#include "tst_datagrid.moc"
