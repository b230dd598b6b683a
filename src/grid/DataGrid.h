#pragma once

#include "GridColumn.h"
#include "GridStyleSheet.h"
#include "GridWords.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>

class GridFilterHeader;
class GridGroupByBox;
class GridIndicatorHeader;
class GridItemDelegate;
class GridNavigator;
class GridTableView;
class GridViewModel;
#include "PgQuery.h"
class QTableView;

// A data grid bound to a query: the group-by box, the table with its headers, filter row and
// row indicator, and the navigator bar. The grid's focused row and the query's current row are
// one; screens only configure the grid. What fails of the operator's work in it is reported to
// ErrorReporter; the grid opens no window.
class DataGrid : public QWidget
{
    Q_OBJECT
public:
    explicit DataGrid(QWidget *parent = nullptr);
    ~DataGrid() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // --- binding and columns ---
    void setQuery(PgQuery *query);
    PgQuery *query() const;
    void setColumns(const QList<GridColumn> &columns);
    void addColumn(const GridColumn &column);
    const QList<GridColumn> &columns() const;
    int columnIndex(const QString &field) const;   // -1 when no column shows it

    // --- options ---
    void setGroupByBoxVisible(bool visible);
    bool isGroupByBoxVisible() const;
    void setEnterMovesToNextCell(bool on);
    bool enterMovesToNextCell() const;
    void setReadOnly(bool readOnly);
    bool isReadOnly() const;
    // The operator's column widths are kept per user between runs under this key (for example
    // "fKalvoraImportCmdC/cxGrid1"): restored now and whenever the columns are set again, saved
    // whenever the operator changes one. Empty (the default) keeps nothing.
    void setWidthsSettingsKey(const QString &key);
    QString widthsSettingsKey() const { return m_widthsKey; }
    void setStyleSheet(const GridStyleSheet &sheet);
    using QWidget::setStyleSheet;
    const GridStyleSheet &gridStyleSheet() const { return m_sheet; }
    // How the filter row writes and reads the filters that are no plain text, and what a yes/no
    // column's group rows say; set before the first filter.
    void setWords(const GridWords &words);
    const GridWords &words() const { return m_words; }

    // --- filter row ---
    // The same as typing the text into the column's filter editor; "1"/"0" for yes/no columns.
    void setFilterText(const QString &field, const QString &text);
    // A filter the program sets: the filter row shows it in the grid's words.
    void setFilter(const QString &field, const GridFilter &filter);
    QString filterText(const QString &field) const;
    void clearFilter();
    int filteredRecordCount() const;     // records passing the filter

    // --- sorting ---
    void sortBy(const QString &field, Qt::SortOrder order);
    void clearSort();
    QString sortField() const;           // empty when unsorted
    Qt::SortOrder sortOrder() const;

    // --- grouping ---
    void groupBy(const QString &field, int level = -1);   // -1: as the last level
    void ungroup(const QString &field);
    QStringList groupFields() const;
    void expandAll();
    void collapseAll();

    // --- rows, in the grid's own order (filter, sort and groups applied) ---
    // These move the query; an error while it posts a pending edit is thrown to the caller,
    // and the grid stays on the query's row.
    void focusFirstRow();
    // The current row stays listed, even when the filters no longer match it, until the operator
    // moves to another row: a row just changed (an order imported from the failed ones) stays in
    // sight with its outcome. Needs a query with one key field.
    void keepCurrentRowListed();
    void focusPriorRow();
    void focusNextRow();
    void focusLastRow();
    int focusedRecordNumber() const;     // 1-based position of the current record; 0 when none
    // The query's current row is one the grid lists. A filter, a grouping or a refresh that hides
    // it moves the query to the nearest listed row, so this is false only when no row is listed
    // (or the query is closed or empty): an action on "the current row" then has none.
    bool hasVisibleCurrentRow() const;
    QList<QVariant> valuesInViewOrder(const QString &field) const;

    // Bytes the grid holds for its rows (its own row lists and the row headers).
    size_t bytesReserved() const;

    // --- parts, for screens and tests ---
    GridTableView *tableView() const { return m_view; }
    GridNavigator *navigator() const { return m_navigator; }
    GridGroupByBox *groupByBox() const { return m_groupBox; }
    GridFilterHeader *filterHeader() const { return m_header; }
    GridIndicatorHeader *indicator() const { return m_indicator; }
    GridViewModel *viewModel() const { return m_model; }

signals:
    void ellipsisClicked(const QString &field);
    void filterChanged();

private:
    void rebuildColumns();
    void rebuildFilterEditors();
    void syncFromQuery();
    bool moveOffHiddenRow();
    // The query's row when a filter hid every row and left no current one.
    int m_hiddenCurrent = -1;
    // Runs an operation of the operator's: an error (a move whose pending edit did not post, an
    // ellipsis handler's) leaves the grid as it was and goes to ErrorReporter. True when it succeeded.
    bool runReported(const std::function<void()> &operation);
    // The same for a move of the current row; a move that fails as the last one did is not
    // reported again.
    bool runMove(const std::function<void()> &move);
    QString m_lastMoveError;
    void forgetKeptRow();
    void viewRowChanged(const QModelIndex &current);
    void queryCurrentChanged();
    void queryStateChanged();
    void updateIndicator();
    void updateNavigator();
    void navigatorClicked(int button);
    void headerSortRequested(int column, Qt::KeyboardModifiers modifiers);
    void headerFilterChanged(int column, const QString &text);
    void applyFilter(int column, const GridFilter &filter);
    int filterColumn(const QString &field) const;   // throws AppError when no column shows it
    void fitFilterText(int column, const QString &text);
    void applyGrouping(const QList<int> &columns);
    void toggleGroup(int row, int expand);   // expand: 1, 0, or -1 to toggle
    void beginCellEdit();
    void runEllipsis(int column);
    void focusRecord(int record);
    void fitColumnWidths();
    int fittedWidth(int column) const;
    void restoreSavedWidths();
    void saveWidth(int column, int width);
    void saveHeaderState();
    void restoreHeaderState();
    // The last shown column takes the width the others leave in the view, never less than its own.
    void fillLastColumn();
    int ownWidth(int column) const;
    int currentRecord() const;

    GridStyleSheet m_sheet;
    GridWords m_words;
    QPointer<PgQuery> m_query;
    QList<QMetaObject::Connection> m_queryConnections;
    GridViewModel *m_model;
    GridGroupByBox *m_groupBox;
    GridTableView *m_view;
    GridFilterHeader *m_header;
    GridIndicatorHeader *m_indicator;
    GridItemDelegate *m_delegate;
    GridNavigator *m_navigator;
    QList<int> m_groupColumns;
    bool m_syncing = false;
    bool m_relocating = false;
    int m_lastRecord = -1;
    QList<int> m_savedWidths;
    QString m_widthsKey;
    bool m_applyingWidths = false;   // widths set by the program, not by the operator
    bool m_fillingLastColumn = false;
    // Each column's width as designed, fitted or set by the operator; the last one may show wider.
    QHash<int, int> m_ownWidths;
    int m_filledColumn = -1;
    QList<bool> m_boolColumns;
};
