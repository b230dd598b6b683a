/*
 * Serves a PgQuery to Qt views as a table, through a GridRowIndex that holds the order, filter and
 * grouping of the query's rows. Each display row maps through the index either to a group, stored
 * as a negative entry, or to a query row. A query row's text, check state and alignment are read
 * from the query on each data() call. Changing the query, columns, sort, filter or grouping resets
 * the whole model. queryReset maps columns to fields again and keeps the index's settings only
 * while the columns still match. Edits reach only the query's current row.
 */
#include "GridViewModel.h"

#include "PgQuery.h"
#include "CaughtError.h"
#include "ErrorReporter.h"
#include "GridCellText.h"

#include <QDate>
#include <QDateTime>

GridViewModel::GridViewModel(QObject *parent) : QAbstractTableModel(parent) {}

void GridViewModel::setQuery(PgQuery *query)
{
    // The old query's signals are cut first, so a replaced query no longer resets or repaints this
    // model.
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_query = query;
    if (m_query) {
        m_connections << connect(m_query, &PgQuery::dataReset, this, &GridViewModel::queryReset);
        m_connections << connect(m_query, &PgQuery::rowChanged, this, &GridViewModel::queryRowChanged);
    }
    // The reset runs even without a query: every field maps to -1, the index is cleared, and the
    // view shows no rows.
    queryReset();
}

void GridViewModel::setColumns(const QList<GridColumn> &columns)
{
    m_columns = columns;
    queryReset();
}

int GridViewModel::fieldOfColumn(int column) const
{
    // The column must be below the column count of the last reset. m_fields holds one entry per
    // column, -1 where the query has no such field.
    return m_fields[size_t(column)];
}

FieldType GridViewModel::typeOfColumn(int column) const
{
    const int f = fieldOfColumn(column);
    // A column with no field, or with no query behind it, behaves as text.
    return f >= 0 && m_query ? m_query->field(f).type : FieldType::String;
}

bool GridViewModel::isColumnEditable(int column) const
{
    // A column is editable only if the grid, the query (through canModify), the column and its
    // field all allow it, and the column has a field at all.
    if (m_readOnly || !m_query || !m_query->canModify() || m_columns[column].readOnly)
        return false;
    const int f = fieldOfColumn(column);
    return f >= 0 && !m_query->field(f).readOnly;
}

// The fields are known only once the query has run (undeclared fields come from the result), so
// columns find their fields again on every reset; sorting, filter and grouping carry over.
void GridViewModel::queryReset()
{
    beginResetModel();
    std::vector<GridRowIndex::Column> cols;
    m_fields.clear();
    for (const GridColumn &c : m_columns) {
        GridRowIndex::Column lc;
        // The field index is -1 when the query's result has no field of that name.
        lc.field = m_query ? m_query->fieldIndex(c.field) : -1;
        lc.type = lc.field >= 0 ? m_query->field(lc.field).type : FieldType::String;
        lc.format = c.displayFormat;
        m_fields.push_back(lc.field);
        cols.push_back(lc);
    }
    // same means the same column count and, column by column, the same field and type. In that
    // case the index's filters, sort and groups are not touched.
    bool same = m_rowIndex.columnCount() == int(cols.size());
    for (size_t i = 0; same && i < cols.size(); ++i)
        same = m_rowIndex.column(int(i)).field == cols[i].field && m_rowIndex.column(int(i)).type == cols[i].type;
    if (!same) {
        // Settings survive only while they still mean the same columns.
        std::vector<GridFilter> filters;
        for (int c = 0; c < m_rowIndex.columnCount(); ++c)
            filters.push_back(m_rowIndex.filter(c));
        const int sort = m_rowIndex.sortColumn();
        const Qt::SortOrder order = m_rowIndex.sortOrder();
        const std::vector<int> groups = m_rowIndex.groupColumns();
        // keep means the count is unchanged although some field or type differs, so the positions
        // still mean the same columns and the settings are put back by position. With a different
        // count they are not restored.
        const bool keep = m_rowIndex.columnCount() == int(cols.size());
        m_rowIndex.setColumns(cols);
        if (keep) {
            // A filter stays what its column's filter row shows: read again for the column's type.
            for (int c = 0; c < int(cols.size()); ++c)
                m_rowIndex.setFilter(c, m_words.read(m_words.write(filters[size_t(c)]), cols[size_t(c)].type));
            m_rowIndex.setSort(sort, order);
            m_rowIndex.setGroupColumns(groups);
        }
    }
    // The index is rebuilt only when every column found its field. A single missing field leaves
    // the grid empty.
    bool usable = true;
    for (int f : m_fields)
        usable = usable && f >= 0;
    if (m_query && usable)
        m_rowIndex.rebuild(*m_query);
    else
        m_rowIndex.clear();
    endResetModel();
}

void GridViewModel::rebuild()
{
    queryReset();
}

void GridViewModel::setFilter(int column, const GridFilter &filter)
{
    // Setting the same filter again causes no reset.
    if (m_rowIndex.filter(column) == filter)
        return;
    beginResetModel();
    // setFilter's result tells refilter whether the change narrows the filter. clearFilters below
    // always passes false.
    const bool narrowing = m_rowIndex.setFilter(column, filter);
    if (m_query)
        m_rowIndex.refilter(*m_query, narrowing);
    endResetModel();
}

void GridViewModel::clearFilters()
{
    beginResetModel();
    m_rowIndex.clearFilters();
    if (m_query)
        m_rowIndex.refilter(*m_query, false);
    endResetModel();
}

void GridViewModel::setSort(int column, Qt::SortOrder order)
{
    // Sorting goes through a full queryReset, so the rows are rebuilt from the query in the new
    // order.
    m_rowIndex.setSort(column, order);
    queryReset();
}

void GridViewModel::setGroupColumns(const std::vector<int> &columns)
{
    beginResetModel();
    m_rowIndex.setGroupColumns(columns);
    if (m_query)
        m_rowIndex.regroup(*m_query);
    endResetModel();
}

void GridViewModel::setExpanded(int group, bool expanded)
{
    beginResetModel();
    m_rowIndex.setExpanded(group, expanded);
    // Expanding or collapsing only changes which rows show, so only the display list is rebuilt,
    // not the filter or the order.
    m_rowIndex.rebuildDisplay();
    endResetModel();
}

void GridViewModel::setAllExpanded(bool expanded)
{
    beginResetModel();
    m_rowIndex.setAllExpanded(expanded);
    m_rowIndex.rebuildDisplay();
    endResetModel();
}

bool GridViewModel::expandTo(int sourceRow)
{
    // Returns false without a reset when the grid is not grouped, or when the record already has a
    // display row (displayOfSource gives a negative value for a hidden record).
    if (!m_rowIndex.isGrouped() || m_rowIndex.displayOfSource(sourceRow) >= 0)
        return false;
    beginResetModel();
    const bool changed = m_rowIndex.expandTo(sourceRow);
    if (changed)
        m_rowIndex.rebuildDisplay();
    endResetModel();
    return changed;
}

void GridViewModel::queryRowChanged(int row)
{
    // A changed row that is filtered out or inside a collapsed group has no display row and emits
    // nothing. Otherwise all of its cells repaint.
    const int display = m_rowIndex.displayOfSource(row);
    if (display >= 0)
        emit dataChanged(index(display, 0), index(display, columnCount() - 1));
}

int GridViewModel::rowCount(const QModelIndex &parent) const
{
    // The model is flat: no index has children.
    return parent.isValid() ? 0 : m_rowIndex.displayCount();
}

int GridViewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QString GridViewModel::groupRowText(int group) const
{
    const GridRowIndex::Group &g = m_rowIndex.group(group);
    QString value = g.text;
    // For a yes/no column, the group row shows the grid's yes or no word instead of its text. The
    // null group keeps its own text. 't' is PostgreSQL's text form of true.
    if (typeOfColumn(g.column) == FieldType::Bool && !g.null) {
        // Every record of the group holds its value: the first one tells it.
        const bool yes = m_query->rawText(m_rowIndex.recordSource(g.firstRecord), m_fields[size_t(g.column)]) == "t";
        value = yes ? m_words.yes : m_words.no;
    }
    // Example: caption Paid, a yes word of Yes and 12 records give "Paid: Yes (12)".
    return QStringLiteral("%1: %2 (%3)").arg(m_columns[g.column].shownCaption(), value).arg(g.count);
}

QString GridViewModel::cellText(int row, int column) const
{
    const int f = m_fields[size_t(column)];
    const FieldType type = typeOfColumn(column);
    // Only the record being edited shows its buffered value, formatted here. All other rows format
    // the query's raw text through GridCellText.
    if (m_query->state() == PgQuery::State::Edit && row == m_query->currentRow()) {
        const QVariant v = m_query->value(row, f);
        // A yes/no cell shows no text, because its check box shows the value.
        if (v.isNull() || type == FieldType::Bool)
            return {};
        if (type == FieldType::Date)
            return v.toDate().toString(m_columns[column].displayFormat.isEmpty() ? GridCellText::kDateFormat
                                                                                 : m_columns[column].displayFormat);
        if (type == FieldType::DateTime)
            return v.toDateTime().toString(m_columns[column].displayFormat.isEmpty() ? GridCellText::kDateTimeFormat
                                                                                     : m_columns[column].displayFormat);
        if (type == FieldType::Double)
            return QString::number(v.toDouble(), 'g', 15);
        return v.toString();
    }
    return GridCellText::display(m_query->rawText(row, f), m_query->isNull(row, f), type, m_columns[column].displayFormat);
}

QVariant GridViewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_query)
        return {};
    // Groups are encoded as negative entries: -1 is group 0 and -3 is group 2. Entries from 0 up
    // are query rows.
    const int entry = m_rowIndex.displayEntry(index.row());
    if (entry < 0) {
        const int group = -entry - 1;
        switch (role) {
        // A group row's text sits only in its first column.
        case Qt::DisplayRole: return index.column() == 0 ? groupRowText(group) : QVariant();
        case GroupRole: return true;
        case GroupLevelRole: return m_rowIndex.group(group).level;
        case GroupExpandedRole: return m_rowIndex.group(group).expanded;
        case SourceRowRole: return -1;
        default: return {};
        }
    }
    const int row = entry;
    const int f = m_fields[size_t(index.column())];
    const FieldType type = typeOfColumn(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return cellText(row, index.column());
    case Qt::CheckStateRole:
        if (type != FieldType::Bool)
            return {};
        // A null yes/no value shows as the third, partly checked state.
        if (m_query->isNull(row, f))
            return Qt::PartiallyChecked;
        return m_query->value(row, f).toBool() ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
        return int((GridCellText::isNumeric(type) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    case GroupRole: return false;
    // A record's level is the number of group columns.
    case GroupLevelRole: return int(m_rowIndex.groupColumns().size());
    case SourceRowRole: return row;
    default: return {};
    }
}

QVariant GridViewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_columns.size())
        return m_columns[section].shownCaption();
    return {};
}

Qt::ItemFlags GridViewModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Group rows can be selected but are never editable or checkable.
    if (m_rowIndex.isGroupRow(index.row()))
        return f;
    if (isColumnEditable(index.column())) {
        f |= Qt::ItemIsEditable;
        if (typeOfColumn(index.column()) == FieldType::Bool)
            f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

// Writes go through the query's edit buffer of its current row: the grid moves the query to the
// row being edited before an editor opens. A value the query refuses (no number, an edit that
// cannot start) leaves the cell as it was and is reported to ErrorReporter.
bool GridViewModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || !m_query || m_rowIndex.isGroupRow(index.row()) || !isColumnEditable(index.column()))
        return false;
    if (role != Qt::CheckStateRole && role != Qt::EditRole)
        return false;
    // The display row is turned back into the query row. Only the query's current row is written,
    // which the grid sets before an editor opens.
    const int row = m_rowIndex.sourceOfDisplay(index.row());
    if (row != m_query->currentRow())
        return false;
    const int f = m_fields[size_t(index.column())];
    const FieldType type = typeOfColumn(index.column());
    bool done = false;
    // caughtError runs the parse and write and returns any error thrown. In that case done stays
    // false, so the view keeps the old value.
    const auto error = caughtError([&] {
        const QVariant typed = role == Qt::CheckStateRole
                                   ? QVariant(value.toInt() == Qt::Checked)
                                   : GridCellText::parse(value.toString(), type, m_columns[index.column()].displayFormat);
        const QVariant old = m_query->value(row, f);
        // A value equal to the old one, null state included, does not call setValue and returns
        // false. So leaving an editor unchanged changes nothing.
        if (old.isNull() == typed.isNull() && old == typed)
            return;
        m_query->setValue(f, typed);
        done = true;
    });
    if (error)
        ErrorReporter::report(*error);
    return done;
}
