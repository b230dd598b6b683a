/*
 * Binds a PgQuery to a table view through GridViewModel, whose row index filters, sorts and groups
 * the query's rows. A filter header, a row-indicator header, a group-by box and a navigator
 * surround the view. The current row flows both ways: an operator's row change in the view moves
 * the query, and the query's currentChanged brings the view back through syncFromQuery. m_syncing
 * and m_relocating stop each direction from re-triggering the other. Column widths are layered:
 * designed widths, then widths grown to fit the fonts, then widths the operator saved in
 * QSettings, with the last visible column stretched to fill the viewport. Errors from moves and
 * actions are caught and passed to ErrorReporter instead of propagating.
 */
#include "DataGrid.h"

#include "AppError.h"
#include "PgQuery.h"
#include "CaughtError.h"
#include "ErrorReporter.h"
#include "GridCellText.h"
#include "GridFilterHeader.h"
#include "GridGroupByBox.h"
#include "GridIndicatorHeader.h"
#include "GridItemDelegate.h"
#include "GridNavigator.h"
#include "GridTableView.h"
#include "GridViewModel.h"

#include <QDate>
#include <QDateTime>
#include <QEvent>
#include <QScopedValueRollback>
#include <QScopeGuard>
#include <QSettings>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

DataGrid::DataGrid(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dataGrid"));
    m_model = new GridViewModel(this);
    m_model->setObjectName(QStringLiteral("gridModel"));
    m_groupBox = new GridGroupByBox(&m_sheet, this);
    m_groupBox->setDragOwner(this);
    m_view = new GridTableView(this);
    m_header = new GridFilterHeader(&m_sheet, m_view);
    m_header->setDragOwner(this);
    m_indicator = new GridIndicatorHeader(&m_sheet, m_view);
    m_view->setHorizontalHeader(m_header);
    m_view->setVerticalHeader(m_indicator);
    m_view->setModel(m_model);
    m_delegate = new GridItemDelegate(m_view, m_model, &m_sheet, this);
    m_view->setItemDelegate(m_delegate);
    // Row height is the content font's height plus 6 pixels; setStyleSheet recomputes it for the
    // sheet's font.
    m_indicator->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    m_navigator = new GridNavigator(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_groupBox);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_navigator);
    // Focus given to the grid goes to the table view.
    setFocusProxy(m_view);

    // An operator's row change in the view moves the query through viewRowChanged.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { viewRowChanged(current); });
    // Own widths are captured before a reset and put back after it. The filter editors come first,
    // because they depend on the new field types; then widths and hidden columns; then the current
    // row.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &DataGrid::saveHeaderState);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        rebuildFilterEditors();
        restoreHeaderState();
        syncFromQuery();
    });
    connect(m_header, &GridFilterHeader::filterChanged, this, &DataGrid::headerFilterChanged);
    connect(m_header, &GridFilterHeader::sortRequested, this, &DataGrid::headerSortRequested);
    connect(m_header, &GridFilterHeader::ungroupRequested, this, [this](int column) { ungroup(m_model->columns()[column].field); });
    connect(m_groupBox, &GridGroupByBox::groupRequested, this,
            [this](int column, int level) { groupBy(m_model->columns()[column].field, level); });
    connect(m_groupBox, &GridGroupByBox::ungroupRequested, this, [this](int column) { ungroup(m_model->columns()[column].field); });
    connect(m_view, &GridTableView::groupToggleRequested, this, [this](int row) { toggleGroup(row, -1); });
    connect(m_view, &GridTableView::groupExpandRequested, this, [this](int row, bool expand) { toggleGroup(row, expand ? 1 : 0); });
    connect(m_delegate, &GridItemDelegate::editingStarted, this, &DataGrid::beginCellEdit);
    connect(m_delegate, &GridItemDelegate::ellipsisClicked, this, &DataGrid::runEllipsis);
    // Every resize reaching this handler becomes the column's own width, but only resizes outside
    // m_applyingWidths are saved as the operator's choice. Resizes made by fillLastColumn are
    // ignored, so a stretched width never becomes a column's own.
    connect(m_header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (m_fillingLastColumn)
            return;
        m_ownWidths[column] = width;
        if (!m_applyingWidths && width > 0)
            saveWidth(column, width);
        fillLastColumn();
    });
    connect(m_header, &QHeaderView::sectionMoved, this, [this] { fillLastColumn(); });
    // A viewport resize changes the room left over, so the last column is stretched again.
    m_view->viewport()->installEventFilter(this);
    connect(m_navigator, &GridNavigator::buttonClicked, this, [this](GridNavigator::Button b) { navigatorClicked(b); });
    // The filter editors sit under the header's sections and scroll with them.
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, m_header, [this] { m_header->setOffset(m_view->horizontalScrollBar()->value()); m_header->viewport()->update(); });

    // This is the grid's own overload taking a GridStyleSheet, applied here with its defaults.
    setStyleSheet(GridStyleSheet());
    updateNavigator();
}

// Connections to the query are dropped explicitly, so a query that outlives the grid stops calling
// it.
DataGrid::~DataGrid()
{
    for (const auto &c : m_queryConnections)
        disconnect(c);
}

// --- binding and columns ---

void DataGrid::setQuery(PgQuery *query)
{
    // Connections to a previous query are dropped first. A null query leaves the grid unbound.
    for (const auto &c : m_queryConnections)
        disconnect(c);
    m_queryConnections.clear();
    m_query = query;
    if (query) {
        m_queryConnections << connect(query, &PgQuery::currentChanged, this, &DataGrid::queryCurrentChanged);
        m_queryConnections << connect(query, &PgQuery::stateChanged, this, &DataGrid::queryStateChanged);
        m_queryConnections << connect(query, &PgQuery::rowChanged, this, [this] { updateIndicator(); });
    }
    // The model takes the query before rebuildColumns, which reads the new query's field types.
    m_model->setQuery(query);
    rebuildColumns();
}

PgQuery *DataGrid::query() const
{
    return m_query;
}

void DataGrid::setColumns(const QList<GridColumn> &columns)
{
    // Grouping is stored as column indices, which a new column list invalidates, so grouping is
    // dropped.
    m_groupColumns.clear();
    m_groupBox->setGroups({}, {});
    m_model->setColumns(columns);
    rebuildColumns();
}

void DataGrid::addColumn(const GridColumn &column)
{
    // Adding goes through setColumns, so it too clears the grouping and rebuilds every column.
    QList<GridColumn> all = m_model->columns();
    all << column;
    setColumns(all);
}

const QList<GridColumn> &DataGrid::columns() const
{
    return m_model->columns();
}

int DataGrid::columnIndex(const QString &field) const
{
    const QList<GridColumn> &cols = m_model->columns();
    // Matching ignores case and the first match wins; -1 means no such column.
    for (int i = 0; i < cols.size(); ++i)
        if (cols[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// A yes/no column filters with a check box, a text box otherwise; which is which is known only
// once the query has its fields, so this runs again after each reset.
void DataGrid::rebuildFilterEditors()
{
    // A column without a field (fieldOfColumn < 0) gets a text editor.
    QList<bool> boolColumns;
    for (int c = 0; c < m_model->columnCount(); ++c)
        boolColumns << (m_model->fieldOfColumn(c) >= 0 && m_model->typeOfColumn(c) == FieldType::Bool);
    // The editors are kept when the column types are unchanged and the last column already has an
    // editor.
    if (boolColumns == m_boolColumns && m_header->filterEditor(int(boolColumns.size()) - 1))
        return;
    m_boolColumns = boolColumns;
    m_header->setFilterEditors(boolColumns);
    // Filters are the row index's; the editors show them again.
    const QSignalBlocker block(m_header);
    for (int c = 0; c < m_model->columnCount(); ++c)
        m_header->setFilterText(c, m_words.write(m_model->rowIndex().filter(c)));
}

void DataGrid::rebuildColumns()
{
    // Clearing the remembered types forces rebuildFilterEditors to recreate the editors, even when
    // the types match.
    m_boolColumns.clear();
    rebuildFilterEditors();
    m_savedWidths.clear();
    m_ownWidths.clear();
    m_filledColumn = -1;
    const QList<GridColumn> &cols = m_model->columns();
    {
        const QScopedValueRollback applying(m_applyingWidths, true);
        // Designed widths apply first and grouped columns are hidden. fitColumnWidths then only
        // grows sections, and restoreSavedWidths lets the operator's saved widths override both.
        for (int c = 0; c < cols.size(); ++c) {
            if (cols[c].width > 0)
                m_header->resizeSection(c, cols[c].width);
            m_view->setColumnHidden(c, m_groupColumns.contains(c));
        }
    }
    fitColumnWidths();
    restoreSavedWidths();
    // Every section now has its own width; only the last one may be widened from here on.
    for (int c = 0; c < m_header->count(); ++c)
        m_ownWidths[c] = m_header->sectionSize(c);
    fillLastColumn();
    updateNavigator();
}

// The designed widths were fitted to one face and size; the face the system really gives may be
// wider. A column grows until its caption and, for dates and times, a whole value fit.
void DataGrid::fitColumnWidths()
{
    const QScopedValueRollback applying(m_applyingWidths, true);
    for (int c = 0; c < m_header->count(); ++c) {
        const int needed = fittedWidth(c);
        if (m_header->sectionSize(c) < needed)
            m_header->resizeSection(c, needed);
    }
}

int DataGrid::fittedWidth(int column) const
{
    using Role = GridStyleSheet::Role;
    const QList<GridColumn> &cols = m_model->columns();
    if (column < 0 || column >= cols.size())
        return 0;
    // The header's caption, with its side margins and room for the sort arrow beside it.
    const QFontMetrics header(m_sheet.font(Role::Header, m_header->font()));
    // The caption's width gets 8 pixels of margins, 14 for the sort arrow and 2 more. For example,
    // a 60-pixel caption needs 84.
    int needed = header.horizontalAdvance(cols[column].shownCaption()) + 8 + 14 + 2;
    if (m_model->fieldOfColumn(column) >= 0) {
        const FieldType type = m_model->typeOfColumn(column);
        QString sample;
        // This sample moment is formatted with the column's display format, or the default when
        // none is set, to measure a whole date or date-time value.
        const QDateTime widest(QDate(2000, 12, 28), QTime(20, 58, 58));
        if (type == FieldType::DateTime)
            sample = widest.toString(cols[column].displayFormat.isEmpty() ? GridCellText::kDateTimeFormat
                                                                          : cols[column].displayFormat);
        else if (type == FieldType::Date)
            sample = widest.date().toString(cols[column].displayFormat.isEmpty() ? GridCellText::kDateFormat
                                                                                 : cols[column].displayFormat);
        if (!sample.isEmpty()) {
            const QFontMetrics content(m_sheet.font(Role::Content, m_view->font()));
            // Content needs the sample's width plus 6 and 2 pixels of margin. The larger of the
            // caption and the content width wins.
            needed = std::max(needed, content.horizontalAdvance(sample) + 6 + 2);
        }
    }
    return needed;
}

void DataGrid::setWidthsSettingsKey(const QString &key)
{
    // Saved widths apply as soon as the key is set. An empty key turns both saving and restoring
    // off.
    m_widthsKey = key;
    restoreSavedWidths();
}

// What the operator set wins over the designed and the fitted width.
void DataGrid::restoreSavedWidths()
{
    if (m_widthsKey.isEmpty())
        return;
    const QScopedValueRollback applying(m_applyingWidths, true);
    QSettings settings;
    // Widths are stored under gridColumnWidths/<key>/<field>. A missing or zero entry leaves the
    // section as it is.
    settings.beginGroup(QStringLiteral("gridColumnWidths/") + m_widthsKey);
    const QList<GridColumn> &cols = m_model->columns();
    for (int c = 0; c < cols.size() && c < m_header->count(); ++c) {
        const int width = settings.value(cols[c].field, 0).toInt();
        if (width > 0)
            m_header->resizeSection(c, width);
    }
}

void DataGrid::saveWidth(int column, int width)
{
    const QList<GridColumn> &cols = m_model->columns();
    if (m_widthsKey.isEmpty() || column < 0 || column >= cols.size())
        return;
    QSettings settings;
    // Keyed by field name, a saved width follows its column when the column list is reordered or
    // extended.
    settings.setValue(QStringLiteral("gridColumnWidths/") + m_widthsKey + u'/' + cols[column].field, width);
}

void DataGrid::saveHeaderState()
{
    // Own widths are saved rather than section sizes, so a stretched last column does not come
    // back stretched after the reset.
    m_savedWidths.clear();
    for (int c = 0; c < m_header->count(); ++c)
        m_savedWidths << ownWidth(c);
}

int DataGrid::ownWidth(int column) const
{
    // A column never recorded falls back to its current section size.
    return m_ownWidths.value(column, m_header->sectionSize(column));
}

bool DataGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        fillLastColumn();
    return QWidget::eventFilter(watched, event);
}

// A wide window gives its room to the last column (often the longest text, such as a name or an
// error) instead of leaving it blank; a column that is no longer last gets its own width back.
void DataGrid::fillLastColumn()
{
    // resizeSection below emits sectionResized, which calls this method again; the flag stops that
    // recursion.
    if (m_fillingLastColumn)
        return;
    const QScopedValueRollback filling(m_fillingLastColumn, true);
    int last = -1;
    // "Last" means the last visible section in visual order, so moved sections count and hidden
    // grouped columns are skipped.
    for (int v = m_header->count() - 1; v >= 0 && last < 0; --v)
        if (!m_header->isSectionHidden(m_header->logicalIndex(v)))
            last = m_header->logicalIndex(v);
    // A previously filled column that is no longer last shrinks back to its own width.
    if (m_filledColumn >= 0 && m_filledColumn != last && m_filledColumn < m_header->count())
        m_header->resizeSection(m_filledColumn, ownWidth(m_filledColumn));
    m_filledColumn = last;
    if (last < 0)
        return;
    int others = 0;
    for (int c = 0; c < m_header->count(); ++c)
        if (c != last && !m_header->isSectionHidden(c))
            others += m_header->sectionSize(c);
    // For example, a viewport of 800 with 500 taken by the others and an own width of 120 gives
    // 300. If the others take 750, the column keeps 120 and the view scrolls.
    const int width = std::max(ownWidth(last), m_view->viewport()->width() - others);
    if (m_header->sectionSize(last) != width)
        m_header->resizeSection(last, width);
}

void DataGrid::restoreHeaderState()
{
    // Saved widths are applied only when the column count is unchanged; otherwise the indices
    // would not line up.
    if (m_savedWidths.size() == m_header->count()) {
        for (int c = 0; c < m_header->count(); ++c)
            if (!m_header->isSectionHidden(c) && m_header->sectionSize(c) != m_savedWidths[c]) {
                const QScopedValueRollback applying(m_applyingWidths, true);
                m_header->resizeSection(c, m_savedWidths[c]);
            }
    }
    for (int c = 0; c < m_header->count(); ++c)
        m_view->setColumnHidden(c, m_groupColumns.contains(c));
    fillLastColumn();
    // The header's sort arrow is taken from the row index, which holds the sort.
    const int sort = m_model->rowIndex().sortColumn();
    m_header->setSortIndicator(sort, m_model->rowIndex().sortOrder());
}

// --- options ---

void DataGrid::setGroupByBoxVisible(bool visible)
{
    m_groupBox->setVisible(visible);
}

bool DataGrid::isGroupByBoxVisible() const
{
    return !m_groupBox->isHidden();
}

void DataGrid::setEnterMovesToNextCell(bool on)
{
    m_view->setEnterMovesToNextCell(on);
}

bool DataGrid::enterMovesToNextCell() const
{
    return m_view->enterMovesToNextCell();
}

void DataGrid::setReadOnly(bool readOnly)
{
    // An open cell edit is committed before the read-only state changes.
    m_view->finishEditing(true);
    m_model->setReadOnly(readOnly);
    updateNavigator();
}

bool DataGrid::isReadOnly() const
{
    return m_model->isReadOnly();
}

void DataGrid::setStyleSheet(const GridStyleSheet &sheet)
{
    using Role = GridStyleSheet::Role;
    m_sheet = sheet;
    QPalette pal = m_view->viewport()->palette();
    // The viewport's Base and Window roles both take the sheet's background, falling back to the
    // palette's Base colour.
    pal.setColor(QPalette::Base, m_sheet.background(Role::Background, palette().color(QPalette::Base)));
    pal.setColor(QPalette::Window, m_sheet.background(Role::Background, palette().color(QPalette::Base)));
    m_view->viewport()->setPalette(pal);
    m_view->viewport()->setAutoFillBackground(true);
    m_view->setFont(m_sheet.font(Role::Content, font()));
    m_header->setFont(m_sheet.font(Role::Header, font()));
    m_header->applyStyle();
    m_groupBox->applyStyle();
    m_indicator->setDefaultSectionSize(QFontMetrics(m_view->font()).height() + 6);
    // Fitting only grows columns, so a smaller font leaves the existing widths.
    fitColumnWidths();
    m_view->viewport()->update();
    m_header->viewport()->update();
    m_indicator->viewport()->update();
}

// --- filter ---

void DataGrid::setWords(const GridWords &words)
{
    m_words = words;
    // The grid writes and parses filter texts with these words, and the model receives the same
    // ones.
    m_model->setWords(words);
}

void DataGrid::setFilterText(const QString &field, const QString &text)
{
    const int c = filterColumn(field);
    // Unlike setFilter, this does not block the header's signals, so whatever the header emits for
    // the new text reaches headerFilterChanged.
    m_header->setFilterText(c, text);
    fitFilterText(c, text);
}

void DataGrid::setFilter(const QString &field, const GridFilter &filter)
{
    const int c = filterColumn(field);
    const QString text = m_words.write(filter);
    // As typing the same text again: nothing changes, the row kept in sight stays.
    const bool same = m_header->filterText(c) == text && m_model->rowIndex().filter(c) == filter;
    if (!same) {
        // Signals are blocked so the text is not parsed back; the filter object itself is applied
        // below.
        const QSignalBlocker block(m_header);
        m_header->setFilterText(c, text);
    }
    fitFilterText(c, text);
    if (!same)
        applyFilter(c, filter);
}

int DataGrid::filterColumn(const QString &field) const
{
    const int c = columnIndex(field);
    // An unknown field raises AppError here; filterText returns empty text for one instead.
    if (c < 0)
        throw AppError(QStringLiteral("Grila nu are coloana '%1'").arg(field));
    return c;
}

// A filter the program sets (a status view's moment to the microsecond) reads whole: its column
// grows for it, as if designed so, without becoming the operator's width.
void DataGrid::fitFilterText(int column, const QString &text)
{
    if (QWidget *editor = m_header->filterEditor(column)) {
        // The editor needs the text's width plus 16 pixels. Because the resize happens under
        // m_applyingWidths, the new width becomes the column's own for stretching but is not saved
        // to settings.
        const int needed = editor->fontMetrics().horizontalAdvance(text) + 16;
        if (ownWidth(column) < needed) {
            const QScopedValueRollback applying(m_applyingWidths, true);
            m_header->resizeSection(column, needed);
        }
    }
}

QString DataGrid::filterText(const QString &field) const
{
    const int c = columnIndex(field);
    return c < 0 ? QString() : m_words.write(m_model->rowIndex().filter(c));
}

void DataGrid::clearFilter()
{
    {
        // The editors are emptied silently so each column is not refiltered in turn; clearFilters
        // clears them all at once, and filterChanged is emitted once.
        const QSignalBlocker block(m_header);
        for (int c = 0; c < m_model->columnCount(); ++c)
            m_header->setFilterText(c, QString());
    }
    forgetKeptRow();
    m_model->clearFilters();
    emit filterChanged();
}

void DataGrid::headerFilterChanged(int column, const QString &text)
{
    // The typed text is parsed according to the column's field type.
    applyFilter(column, m_words.read(text, m_model->typeOfColumn(column)));
}

void DataGrid::applyFilter(int column, const GridFilter &filter)
{
    // A new filter is a new question: the row kept in sight is answered like any other.
    forgetKeptRow();
    m_model->setFilter(column, filter);
    emit filterChanged();
}

int DataGrid::filteredRecordCount() const
{
    return m_model->rowIndex().recordCount();
}

// --- sorting ---

void DataGrid::headerSortRequested(int column, Qt::KeyboardModifiers modifiers)
{
    runReported([&] {
        // Committing a pending cell edit happens before the row order can change under it.
        m_view->finishEditing(true);
        const GridRowIndex &rows = m_model->rowIndex();
        // Ctrl-click on the sorted column removes the sort, and on any other column does nothing.
        // A plain click sorts ascending, or descending when that column is already ascending; a
        // second click on a descending column turns it ascending again.
        if (modifiers & Qt::ControlModifier) {
            if (rows.sortColumn() == column)
                m_model->setSort(-1, Qt::AscendingOrder);
            return;
        }
        const Qt::SortOrder order = rows.sortColumn() == column && rows.sortOrder() == Qt::AscendingOrder
                                        ? Qt::DescendingOrder
                                        : Qt::AscendingOrder;
        m_model->setSort(column, order);
    });
}

void DataGrid::sortBy(const QString &field, Qt::SortOrder order)
{
    const int c = columnIndex(field);
    // An unknown field raises AppError, as in filterColumn.
    if (c < 0)
        throw AppError(QStringLiteral("Grila nu are coloana '%1'").arg(field));
    m_model->setSort(c, order);
}

void DataGrid::clearSort()
{
    m_model->setSort(-1, Qt::AscendingOrder);
}

QString DataGrid::sortField() const
{
    const int c = m_model->rowIndex().sortColumn();
    return c < 0 ? QString() : m_model->columns()[c].field;
}

Qt::SortOrder DataGrid::sortOrder() const
{
    return m_model->rowIndex().sortOrder();
}

// --- grouping ---

void DataGrid::groupBy(const QString &field, int level)
{
    const int c = columnIndex(field);
    if (c < 0)
        throw AppError(QStringLiteral("Grila nu are coloana '%1'").arg(field));
    QList<int> columns = m_groupColumns;
    // A column already grouped is moved rather than duplicated. An out-of-range level appends it.
    // For example, with groups [2, 5], groupBy on column 5 at level 0 gives [5, 2].
    columns.removeAll(c);
    if (level < 0 || level > columns.size())
        level = int(columns.size());
    columns.insert(level, c);
    applyGrouping(columns);
}

void DataGrid::ungroup(const QString &field)
{
    QList<int> columns = m_groupColumns;
    // An unknown field gives index -1, which removes nothing, so the same grouping is applied
    // again.
    columns.removeAll(columnIndex(field));
    applyGrouping(columns);
}

QStringList DataGrid::groupFields() const
{
    QStringList fields;
    for (int c : m_groupColumns)
        fields << m_model->columns()[c].field;
    return fields;
}

void DataGrid::applyGrouping(const QList<int> &columns)
{
    // Grouping rebuilds the display rows, so an open cell edit is committed first.
    m_view->finishEditing(true);
    m_groupColumns = columns;
    QStringList captions;
    for (int c : columns)
        captions << m_model->columns()[c].shownCaption();
    m_groupBox->setGroups(columns, captions);
    m_model->setGroupColumns(std::vector<int>(columns.begin(), columns.end()));
}

void DataGrid::expandAll()
{
    m_model->setAllExpanded(true);
}

void DataGrid::collapseAll()
{
    m_model->setAllExpanded(false);
}

void DataGrid::toggleGroup(int row, int expand)
{
    // Only group rows toggle. An expand value of -1 flips the state, 1 opens and 0 closes. Asking
    // for the state a group already has does nothing.
    if (row < 0 || row >= m_model->rowCount() || !m_model->rowIndex().isGroupRow(row))
        return;
    const int group = m_model->rowIndex().groupOfDisplay(row);
    const bool open = expand < 0 ? !m_model->rowIndex().group(group).expanded : expand == 1;
    if (open == m_model->rowIndex().group(group).expanded)
        return;
    // The current column is kept so the focus stays in the same column on the group row.
    const int column = m_view->currentIndex().isValid() ? m_view->currentIndex().column() : 0;
    m_model->setExpanded(group, open);
    // The group row keeps the focus, as it had before.
    const int display = m_model->rowIndex().displayOfGroup(group);
    if (display >= 0) {
        // m_syncing keeps viewRowChanged from treating this programmatic current-index change as
        // an operator's move.
        const QScopedValueRollback guard(m_syncing, true);
        m_view->setCurrentIndex(m_model->index(display, column));
        updateIndicator();
    }
}

// --- rows ---

int DataGrid::currentRecord() const
{
    // The result is -1 without a query, or when the query's current row is filtered out or hidden.
    return m_query ? m_model->rowIndex().recordOfSource(m_query->currentRow()) : -1;
}

void DataGrid::focusRecord(int record)
{
    // A record outside the listed range is ignored.
    if (!m_query || record < 0 || record >= m_model->rowIndex().recordCount())
        return;
    m_view->finishEditing(true);
    // A move whose details could not be read still moved: the grid shows where the query stands.
    const auto sync = qScopeGuard([this] { syncFromQuery(); });
    m_query->moveTo(m_model->rowIndex().recordSource(record));
}

void DataGrid::focusFirstRow()
{
    focusRecord(0);
}

void DataGrid::focusLastRow()
{
    focusRecord(m_model->rowIndex().recordCount() - 1);
}

void DataGrid::focusNextRow()
{
    const int record = currentRecord();
    // A current record that left the rows (a refresh, a filter) leaves its place to the one after it.
    focusRecord(record >= 0 ? record + 1 : std::max(m_lastRecord, 0));
}

void DataGrid::focusPriorRow()
{
    const int record = currentRecord();
    // When m_lastRecord is 0 this gives -1, which focusRecord ignores.
    focusRecord(record >= 0 ? record - 1 : m_lastRecord - 1);
}

int DataGrid::focusedRecordNumber() const
{
    return currentRecord() + 1;
}

bool DataGrid::hasVisibleCurrentRow() const
{
    return currentRecord() >= 0;
}

QList<QVariant> DataGrid::valuesInViewOrder(const QString &field) const
{
    QList<QVariant> values;
    if (!m_query)
        return values;
    const int f = m_query->requireField(field);
    const GridRowIndex &rows = m_model->rowIndex();
    values.reserve(rows.recordCount());
    // There is one value per listed record, in display order; group rows contribute none.
    for (int i = 0; i < rows.recordCount(); ++i)
        values << m_query->value(rows.recordSource(i), f);
    return values;
}

size_t DataGrid::bytesReserved() const
{
    // A row header keeps about eight bytes a section.
    return m_model->rowIndex().bytesReserved() + size_t(m_indicator->count()) * 8;
}

// --- following the query ---

// A filter, a grouping or a refresh can leave the query on a row the grid no longer lists, and an
// action of the screen would then work on an order the operator cannot see. The query moves to
// the nearest listed row, so its details follow; that move brings the grid here again.
bool DataGrid::moveOffHiddenRow()
{
    // moveTo emits currentChanged, which comes back here through syncFromQuery; m_relocating ends
    // that loop.
    if (m_relocating || !m_query || !m_query->isOpen())
        return false;
    const int source = m_query->currentRow();
    const GridRowIndex &rows = m_model->rowIndex();
    // A current row that is still listed needs no move.
    if (source >= 0 && rows.recordOfSource(source) >= 0)
        return false;
    const QScopedValueRollback guard(m_relocating, true);
    if (source < 0) {
        // Rows listed again after a filter had hidden them all: the row the operator was on
        // comes back when it is listed, else the first one.
        if (m_query->recordCount() == 0 || rows.recordCount() == 0)
            return false;
        // m_hiddenCurrent is the source row that was current when the last listed row vanished. It
        // is used only if it is still within the query and listed.
        const bool back = m_hiddenCurrent >= 0 && m_hiddenCurrent < m_query->recordCount()
                          && rows.recordOfSource(m_hiddenCurrent) >= 0;
        const int target = back ? m_hiddenCurrent : rows.recordSource(0);
        m_hiddenCurrent = -1;
        // The result is true only when the query really reached the target. That move has already
        // run syncFromQuery, so the caller stops.
        return runMove([&] { m_query->moveTo(target); }) && m_query->currentRow() == target;
    }
    const int record = rows.nearestRecord(source);
    if (record < 0) {
        // Nothing listed: no order is current, and the details show none.
        m_hiddenCurrent = source;
        // The result is true even if clearing fails, because there is no listed row to show
        // anyway.
        runMove([&] { m_query->clearCurrent(); });
        return true;
    }
    const int target = rows.recordSource(record);
    return runMove([&] { m_query->moveTo(target); }) && m_query->currentRow() == target;
}

void DataGrid::syncFromQuery()
{
    if (moveOffHiddenRow())
        return;
    const QScopedValueRollback guard(m_syncing, true);
    const int source = m_query && m_query->isOpen() ? m_query->currentRow() : -1;
    int display = m_model->rowIndex().displayOfSource(source);
    // A row inside a collapsed group is shown by expanding its group.
    if (display < 0 && source >= 0 && m_model->expandTo(source))
        display = m_model->rowIndex().displayOfSource(source);
    if (display >= 0) {
        const QModelIndex current = m_view->currentIndex();
        // The current column is kept. When it is hidden, because its column is grouped, the first
        // visible column in visual order is used instead.
        int column = current.isValid() ? current.column() : m_header->logicalIndex(0);
        if (m_view->isColumnHidden(column)) {
            for (int v = 0; v < m_header->count(); ++v)
                if (!m_header->isSectionHidden(m_header->logicalIndex(v))) {
                    column = m_header->logicalIndex(v);
                    break;
                }
        }
        const QModelIndex target = m_model->index(display, column);
        // When the index is already current, the row's selection may have been cleared elsewhere,
        // so it is selected again.
        if (m_view->currentIndex() != target)
            m_view->setCurrentIndex(target);
        else if (!m_view->selectionModel()->isRowSelected(display, QModelIndex()))
            m_view->selectionModel()->select(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_view->scrollTo(target);
    } else if (m_view->currentIndex().isValid() && !m_model->rowIndex().isGrouped()) {
        m_view->selectionModel()->clear();
    }
    const int record = currentRecord();
    // m_lastRecord keeps only listed records, for focusNextRow and focusPriorRow.
    if (record >= 0)
        m_lastRecord = record;
    updateIndicator();
    updateNavigator();
}

void DataGrid::viewRowChanged(const QModelIndex &current)
{
    if (m_syncing || !m_query)
        return;
    // A group row maps to source -1; it only refreshes the indicator and navigator, without moving
    // the query.
    const int source = current.isValid() ? m_model->rowIndex().sourceOfDisplay(current.row()) : -1;
    if (source < 0 || source == m_query->currentRow()) {
        updateIndicator();
        updateNavigator();
        return;
    }
    // A failed move, such as a pending edit that could not post, leaves the query where it was.
    if (!runMove([&] { m_query->moveTo(source); }))
        syncFromQuery();   // the query stayed (its edit did not post): so does the grid
}

void DataGrid::keepCurrentRowListed()
{
    // Only a query with exactly one key field can be tracked. The kept row is identified by that
    // key's raw text, so the index can keep it listed through a rebuild.
    if (!m_query || m_query->currentRow() < 0 || m_query->keyFields().size() != 1)
        return;
    const int field = m_query->fieldIndex(m_query->keyFields().first());
    if (field >= 0)
        m_model->rowIndex().setKeptRow(field, m_query->rawText(m_query->currentRow(), field));
}

void DataGrid::forgetKeptRow()
{
    m_model->rowIndex().clearKeptRow();
}

void DataGrid::queryCurrentChanged()
{
    // Moved on: the kept row leaves the list at its next rebuild, not under the operator's cursor.
    const GridRowIndex &rows = m_model->rowIndex();
    // Once the query moves to a different row, the kept row no longer needs protecting.
    if (rows.hasKeptRow()) {
        const int row = m_query ? m_query->currentRow() : -1;
        if (row < 0 || !rows.isKept(*m_query, row))
            forgetKeptRow();
    }
    syncFromQuery();
}

void DataGrid::queryStateChanged()
{
    // Leaving Edit state by any path discards an open cell editor, the same as Cancel does.
    if (m_query && m_query->state() != PgQuery::State::Edit && m_view->isEditingCell())
        m_view->finishEditing(false);
    updateIndicator();
    updateNavigator();
}

void DataGrid::updateIndicator()
{
    const int display = m_query && m_query->isOpen() ? m_model->rowIndex().displayOfSource(m_query->currentRow()) : -1;
    const bool editing = m_query && m_query->state() == PgQuery::State::Edit;
    m_indicator->setCurrent(display, editing ? GridIndicatorHeader::Mark::Edit : GridIndicatorHeader::Mark::Browse);
}

void DataGrid::updateNavigator()
{
    using B = GridNavigator::Button;
    const bool open = m_query && m_query->isOpen();
    const bool editing = open && m_query->state() == PgQuery::State::Edit;
    const int count = open ? m_model->rowIndex().recordCount() : 0;
    const int record = open ? currentRecord() : -1;
    // First and Prior are disabled on record 0, and Next and Last on the final record. With no
    // listed current row (-1), all four are enabled whenever any row is listed.
    m_navigator->setButtonEnabled(B::First, count > 0 && record != 0);
    m_navigator->setButtonEnabled(B::Prior, count > 0 && record != 0);
    m_navigator->setButtonEnabled(B::Next, count > 0 && record != count - 1);
    m_navigator->setButtonEnabled(B::Last, count > 0 && record != count - 1);
    // Our screens never add or remove rows through a grid.
    m_navigator->setButtonEnabled(B::Insert, false);
    m_navigator->setButtonEnabled(B::Delete, false);
    // Edit requires a listed current row, a query that can modify, and a grid that is not
    // read-only.
    m_navigator->setButtonEnabled(B::Edit, open && !editing && record >= 0 && m_query->canModify() && !isReadOnly());
    m_navigator->setButtonEnabled(B::Post, editing);
    m_navigator->setButtonEnabled(B::Cancel, editing);
    m_navigator->setButtonEnabled(B::Refresh, open);
    // The info text gets the one-based position, the listed count and the query's total count.
    m_navigator->setInfo(open ? GridNavigator::infoText(record + 1, count, m_query->recordCount()) : QString());
}

void DataGrid::navigatorClicked(int button)
{
    using B = GridNavigator::Button;
    if (!m_query)
        return;
    // Moves go through runMove, so a failure that repeats on every click is reported only once.
    switch (B(button)) {
    case B::First: runMove([this] { focusFirstRow(); }); return;
    case B::Prior: runMove([this] { focusPriorRow(); }); return;
    case B::Next: runMove([this] { focusNextRow(); }); return;
    case B::Last: runMove([this] { focusLastRow(); }); return;
    default: break;
    }
    runReported([&] {
        switch (B(button)) {
        case B::Edit: m_query->edit(); break;
        case B::Post:
            m_view->finishEditing(true);
            m_query->post();
            break;
        case B::Cancel:
            m_view->finishEditing(false);
            m_query->cancel();
            break;
        case B::Refresh:
            m_view->finishEditing(true);
            m_query->refresh();
            break;
        default: break;
        }
    });
}

// --- editing ---

void DataGrid::beginCellEdit()
{
    runReported([this] {
        // Starting a cell edit puts the query into Edit first; a failure is reported, not thrown.
        if (m_query && m_query->state() != PgQuery::State::Edit)
            m_query->edit();
    });
}

void DataGrid::runEllipsis(int column)
{
    const GridColumn &c = m_model->columns()[column];
    runReported([&] {
        if (c.onEllipsis)
            c.onEllipsis();
    });
    // The open editor reloads the value the handler may have set. The signal is emitted even when
    // the handler failed.
    m_delegate->reloadOpenEditor();
    emit ellipsisClicked(c.field);
}

// A move whose details cannot be read (the server is down) fails the same way at every arrow key
// while the outage lasts: the operator reads it once, and again only after a move succeeded or
// the reason changed.
bool DataGrid::runMove(const std::function<void()> &move)
{
    // For example, two arrow presses failing with the same error produce one report. A successful
    // move clears the remembered error, so the next failure is reported again.
    const auto error = caughtError(move);
    if (!error) {
        m_lastMoveError.clear();
        return true;
    }
    if (*error != m_lastMoveError) {
        m_lastMoveError = *error;
        ErrorReporter::report(*error);
    }
    return false;
}

// Reports any caught error and returns true only when the operation succeeded.
bool DataGrid::runReported(const std::function<void()> &operation)
{
    const auto error = caughtError(operation);
    if (error)
        ErrorReporter::report(*error);
    return !error;
}
