/*
 * Keeps only query row numbers and turns the filter row, the sort and the group columns into the
 * orders the grid shows. rebuild runs three steps in turn: sortAll puts every row in order in
 * m_sorted, filterRows keeps the passing rows in that order in m_filtered, and buildGroups lays
 * them under group rows in m_records and m_display. refilter and regroup repeat only the later
 * steps, so the earlier results must still match the query. Reverse maps from a row to its record
 * and display positions are rebuilt with each pass. Expansion survives rebuilds through each
 * group's path string.
 */
#include "GridRowIndex.h"

#include "PgQuery.h"
#include "GridCellText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <numeric>
#include <unordered_map>

namespace {

// Orders stored values of one column by their typed value; null before everything.
class ValueOrder
{
public:
    ValueOrder(FieldType type) : m_type(type) {}

    // Keys for values seen once and compared many times (sorting); texts compare case-blind.
    void prepare(const std::vector<std::string_view> &texts, const std::vector<char> &nulls)
    {
        // Each non-null text is parsed once into the vector for the type. A null slot keeps its
        // zero or empty value and is never read, because compare tests nulls first.
        const size_t n = texts.size();
        // A text that does not parse whole stays 0: from_chars leaves the target untouched on
        // error, and resize zero-filled it.
        if (m_type == FieldType::Int32 || m_type == FieldType::Int64) {
            m_ints.resize(n);
            for (size_t i = 0; i < n; ++i)
                if (!nulls[i])
                    std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), m_ints[i]);
        } else if (m_type == FieldType::Double) {
            m_doubles.resize(n);
            for (size_t i = 0; i < n; ++i)
                if (!nulls[i])
                    m_doubles[i] = QByteArray::fromRawData(texts[i].data(), qsizetype(texts[i].size())).toDouble();
        } else if (m_type == FieldType::String || m_type == FieldType::LongText) {
            m_strings.resize(n);
            for (size_t i = 0; i < n; ++i)
                if (!nulls[i])
                    m_strings[i] = QString::fromUtf8(texts[i].data(), qsizetype(texts[i].size()));
        }
        // Both vectors are kept by pointer, so they must outlive every compare call. So must the
        // query bytes their views point into.
        m_texts = &texts;
        m_nulls = &nulls;
    }

    // -1, 0, 1 for the prepared values i and j.
    int compare(size_t i, size_t j) const
    {
        // Null sorts below every value and two nulls are equal. The descending sorts flip the
        // comparator, so nulls end up last there.
        const bool ni = (*m_nulls)[i], nj = (*m_nulls)[j];
        if (ni || nj)
            return ni == nj ? 0 : (ni ? -1 : 1);
        switch (m_type) {
        case FieldType::Int32:
        case FieldType::Int64: return m_ints[i] < m_ints[j] ? -1 : (m_ints[j] < m_ints[i] ? 1 : 0);
        case FieldType::Double: return m_doubles[i] < m_doubles[j] ? -1 : (m_doubles[j] < m_doubles[i] ? 1 : 0);
        case FieldType::String:
        case FieldType::LongText: {
            // Case-blind, so "abc" and "ABC" compare equal. The stable sorts then keep whichever
            // came first.
            const int c = m_strings[i].compare(m_strings[j], Qt::CaseInsensitive);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case FieldType::Date:
        case FieldType::DateTime:
        case FieldType::Bool: {
            // The server's ISO dates and its 'f'/'t' order as bytes do.
            const int c = (*m_texts)[i].compare((*m_texts)[j]);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        }
        return 0;
    }

private:
    FieldType m_type;
    std::vector<qint64> m_ints;
    std::vector<double> m_doubles;
    std::vector<QString> m_strings;
    const std::vector<std::string_view> *m_texts = nullptr;
    const std::vector<char> *m_nulls = nullptr;
};

// The null flag keeps a null value and an empty text in separate groups. The parent keeps the same
// text under different parents apart.
struct GroupKey
{
    int parent;
    std::string_view text;
    bool null;
    bool operator==(const GroupKey &o) const { return parent == o.parent && null == o.null && text == o.text; }
};

struct GroupKeyHash
{
    size_t operator()(const GroupKey &k) const
    {
        // Multiplying the parent spreads neighbouring parent numbers across the hash, so one text
        // under many parents does not collide.
        return std::hash<std::string_view>()(k.text) ^ (size_t(k.parent) * 0x9E3779B97F4A7C15ull) ^ size_t(k.null);
    }
};

} // namespace

void GridRowIndex::setColumns(std::vector<Column> columns)
{
    // The rows already built stay as they are until the next rebuild. This must come before
    // setFilter, which indexes m_filters unchecked by column.
    m_columns = std::move(columns);
    m_filters.assign(m_columns.size(), Filter());
    m_sortColumn = -1;
    m_groupColumns.clear();
    m_expandedPaths.clear();
}

bool GridRowIndex::setFilter(int column, const GridFilter &filter)
{
    Filter &f = m_filters[size_t(column)];
    // Example: old text "ab" and new text "abc" give true. An empty old text or any non-Text kind
    // gives false, so the caller filters every row again.
    const bool narrowing = f.given.kind == GridFilter::Kind::Text && filter.kind == GridFilter::Kind::Text
                           && !f.given.value.isEmpty() && filter.value.startsWith(f.given.value);
    f.given = filter;
    f.bound.reset();
    if (filter.kind == GridFilter::Kind::AtLeast)
        f.bound = boundOf(m_columns[size_t(column)], filter.value);
    // Only Text filters fill folded, ascii and utf8; every other kind leaves them empty.
    const QString &text = filter.kind == GridFilter::Kind::Text ? filter.value : QString();
    f.folded = text.toCaseFolded();
    f.utf8 = text.toUtf8();
    f.ascii.clear();
    bool plain = true;
    // ascii is kept only when every folded character is below 128: "abc" qualifies, "é" does not.
    for (QChar c : f.folded)
        plain = plain && c.unicode() < 128;
    if (plain)
        f.ascii = f.folded.toLatin1();
    return narrowing;
}

// A moment is read as the column shows it, to the second, the minute or the day.
std::optional<std::string> GridRowIndex::boundOf(const Column &column, const QString &given)
{
    if (column.type != FieldType::Date && column.type != FieldType::DateTime)
        return std::nullopt;
    QString moment = given;
    // A fraction of a second is kept digit for digit: the database writes microseconds.
    QString fraction;
    // The search starts at 10, past the two dots of "dd.MM.yyyy". In "dd.MM.yyyy HH:mm:ss.25" the
    // dot is found at 19, leaving the moment "dd.MM.yyyy HH:mm:ss" and the fraction ".25".
    const qsizetype dot = moment.indexOf(u'.', 10);
    if (dot > 0) {
        fraction = moment.mid(dot);
        moment.truncate(dot);
        static const QRegularExpression digits(QStringLiteral("^\\.[0-9]{1,6}$"));
        // A fraction of more than six digits, or one holding non-digits, or one given for a Date
        // column gives no bound.
        if (!digits.match(fraction).hasMatch() || column.type == FieldType::Date)
            return std::nullopt;
    }
    // The longest format is tried first. A moment read to the minute is written with ":00"
    // seconds, and a Date column drops any time read.
    for (const char *format : {"dd.MM.yyyy HH:mm:ss", "dd.MM.yyyy HH:mm", "dd.MM.yyyy"}) {
        const QDateTime read = QDateTime::fromString(moment, QLatin1String(format));
        // A fraction is accepted only after full seconds, which is 19 characters; with a shorter
        // moment every format is skipped.
        if (!read.isValid() || (!fraction.isEmpty() && moment.size() != 19))
            continue;
        const char *stored = column.type == FieldType::Date ? "yyyy-MM-dd" : "yyyy-MM-dd HH:mm:ss";
        return (read.toString(QLatin1String(stored)) + fraction).toStdString();
    }
    return std::nullopt;
}

bool GridRowIndex::hasFilter() const
{
    return std::any_of(m_filters.begin(), m_filters.end(), [](const Filter &f) { return !f.given.isNone(); });
}

void GridRowIndex::clearFilters()
{
    for (Filter &f : m_filters)
        f = Filter();
}

void GridRowIndex::setSort(int column, Qt::SortOrder order)
{
    m_sortColumn = column;
    m_sortOrder = order;
}

void GridRowIndex::setGroupColumns(const std::vector<int> &columns)
{
    m_groupColumns = columns;
}

void GridRowIndex::rebuild(const PgQuery &query)
{
    // The order is required: filterRows walks m_sorted, and buildGroups reads m_filtered.
    m_rowCount = query.recordCount();
    sortAll(query);
    filterRows(query, false);
    buildGroups(query);
}

void GridRowIndex::clear()
{
    m_rowCount = 0;
    m_sorted = {};
    m_filtered = {};
    m_records = {};
    m_display = {};
    m_groups = {};
    m_leafGroups = {};
    m_recordOfSource = {};
    m_displayOfSource = {};
}

void GridRowIndex::refilter(const PgQuery &query, bool narrowing)
{
    // m_rowCount is the count of the last rebuild. Narrowing from m_filtered is only sound while
    // the query still has that many rows; otherwise every row is tested.
    filterRows(query, narrowing && m_rowCount == query.recordCount());
    buildGroups(query);
}

void GridRowIndex::regroup(const PgQuery &query)
{
    buildGroups(query);
}

void GridRowIndex::sortAll(const PgQuery &query)
{
    // The memory is freed when unsorted. An empty m_sorted means query order everywhere it is
    // read.
    m_sorted.clear();
    m_sorted.shrink_to_fit();
    if (m_sortColumn < 0 || m_rowCount == 0)
        return;
    const Column &c = m_columns[size_t(m_sortColumn)];
    std::vector<std::string_view> texts(static_cast<size_t>(m_rowCount));
    std::vector<char> nulls(static_cast<size_t>(m_rowCount));
    for (int r = 0; r < m_rowCount; ++r) {
        nulls[size_t(r)] = query.isNull(r, c.field);
        texts[size_t(r)] = query.rawText(r, c.field);
    }
    ValueOrder order(c.type);
    order.prepare(texts, nulls);
    m_sorted.resize(size_t(m_rowCount));
    std::iota(m_sorted.begin(), m_sorted.end(), 0);
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // The sort is stable, so rows with equal values keep query order in both directions.
    std::stable_sort(m_sorted.begin(), m_sorted.end(), [&](int a, int b) {
        const int cmp = order.compare(size_t(a), size_t(b));
        return descending ? cmp > 0 : cmp < 0;
    });
}

bool GridRowIndex::passes(const PgQuery &query, int row, const std::vector<int> &active) const
{
    // This is scratch space for displayBytes, reused across columns.
    char buffer[32];
    for (int col : active) {
        const Column &c = m_columns[size_t(col)];
        const Filter &f = m_filters[size_t(col)];
        const bool null = query.isNull(row, c.field);
        const std::string_view stored = null ? std::string_view() : query.rawText(row, c.field);
        // A null reads as an empty view, so both a null and an empty text count as Empty and
        // neither counts as Filled.
        if (f.given.kind == GridFilter::Kind::Empty || f.given.kind == GridFilter::Kind::Filled) {
            if (stored.empty() != (f.given.kind == GridFilter::Kind::Empty))
                return false;
            continue;
        }
        // All the remaining kinds reject a null.
        if (null)
            return false;
        if (f.given.kind == GridFilter::Kind::AtLeast) {
            // Dates and times as the database writes them sort as text.
            if (!f.bound || stored < std::string_view(*f.bound))
                return false;
            continue;
        }
        switch (c.type) {
        case FieldType::String:
        case FieldType::LongText:
            if (!GridCellText::containsFolded(stored, f.folded, f.ascii))
                return false;
            break;
        case FieldType::Bool:
            // The filter value "1" matches stored "t"; any other value matches everything else.
            if ((stored == "t") != (f.given.value == QLatin1String("1")))
                return false;
            break;
        default: {
            // Numbers and dates match from the start of what the cell shows: 2 finds 2 and 25,
            // never 42.
            const std::string_view shown = GridCellText::displayBytes(stored, c.type, c.format, buffer);
            // The shown text must start with the filter's UTF-8 bytes, so a filter longer than the
            // shown text fails.
            if (shown.size() < size_t(f.utf8.size())
                || shown.compare(0, size_t(f.utf8.size()), std::string_view(f.utf8.constData(), size_t(f.utf8.size()))) != 0)
                return false;
        }
        }
    }
    return true;
}

void GridRowIndex::setKeptRow(int field, std::string_view text)
{
    m_keptField = field;
    m_keptText.assign(text);
}

bool GridRowIndex::isKept(const PgQuery &query, int row) const
{
    return m_keptField >= 0 && !query.isNull(row, m_keptField) && query.rawText(row, m_keptField) == m_keptText;
}

void GridRowIndex::filterRows(const PgQuery &query, bool narrowing)
{
    std::vector<int> active;
    for (size_t c = 0; c < m_filters.size(); ++c)
        if (!m_filters[c].given.isNone())
            active.push_back(int(c));

    if (narrowing) {
        // Narrowing only removes rows, so the sort order survives. It relies on the new filter
        // passing a subset of what the old one passed.
        std::erase_if(m_filtered, [&](int r) { return !passes(query, r, active) && !isKept(query, r); });
    } else {
        m_filtered.clear();
        m_filtered.reserve(size_t(m_rowCount));
        for (int i = 0; i < m_rowCount; ++i) {
            const int r = m_sorted.empty() ? i : m_sorted[size_t(i)];
            // The kept row is listed even when it fails the filter.
            if (active.empty() || passes(query, r, active) || isKept(query, r))
                m_filtered.push_back(r);
        }
    }
    // Example: a capacity of 100000 with 500 rows kept exceeds 2024 and is freed. A capacity of
    // 3000 with 1000 rows does not exceed 3024 and is kept.
    if (m_filtered.capacity() > m_filtered.size() * 2 + 1024)
        m_filtered.shrink_to_fit();
}

void GridRowIndex::buildGroups(const PgQuery &query)
{
    m_groups.clear();
    m_records.clear();
    m_display.clear();
    m_leafGroups.clear();
    m_displayOfSource.clear();
    // Ungrouped, records and display rows are m_filtered itself, so the grouped vectors are freed.
    if (m_groupColumns.empty()) {
        m_records.shrink_to_fit();
        m_display.shrink_to_fit();
        m_displayOfSource.shrink_to_fit();
        indexRecords(m_rowCount);
        return;
    }

    const size_t n = m_filtered.size();
    std::vector<int> groupOf(n, -1);          // per filtered row: its group at the level being built
    std::vector<std::string_view> groupText;  // per group: its stored value (valid while building)
    std::vector<char> groupNull;
    const int levels = int(m_groupColumns.size());
    for (int level = 0; level < levels; ++level) {
        const Column &c = m_columns[size_t(m_groupColumns[size_t(level)])];
        std::unordered_map<GroupKey, int, GroupKeyHash> index;
        index.reserve(1024);
        for (size_t i = 0; i < n; ++i) {
            const int r = m_filtered[i];
            const bool null = query.isNull(r, c.field);
            const GroupKey key{groupOf[i], null ? std::string_view() : query.rawText(r, c.field), null};
            // Groups are numbered as first met while rows are walked in sort order, and level by
            // level, so a parent's number is always below its children's. Example for columns A
            // then B and rows (x,1),(y,1),(x,2): level 0 makes 0=x and 1=y; level 1 makes 2=(0,1),
            // 3=(1,1) and 4=(0,2).
            auto [it, added] = index.try_emplace(key, int(m_groups.size()));
            if (added) {
                Group g;
                g.parent = key.parent;
                g.level = level;
                g.column = m_groupColumns[size_t(level)];
                g.null = null;
                m_groups.push_back(g);
                groupText.push_back(key.text);
                groupNull.push_back(null);
            }
            ++m_groups[size_t(it->second)].count;
            groupOf[i] = it->second;
        }
    }

    // Children of each group (the last entry is the root), ordered by their value; by the sort's
    // direction when the grid is sorted by that column.
    const size_t root = m_groups.size();
    // Each group's list of children, plus one extra list at index root for the top-level groups.
    std::vector<std::vector<int>> children(root + 1);
    for (size_t g = 0; g < root; ++g) {
        const int p = m_groups[g].parent;
        children[p < 0 ? root : size_t(p)].push_back(int(g));
    }
    for (int level = 0; level < levels; ++level) {
        const int col = m_groupColumns[size_t(level)];
        ValueOrder order(m_columns[size_t(col)].type);
        // Prepared over all groups, indexed by group number; only the lists of this level are
        // compared with this column's type.
        order.prepare(groupText, groupNull);
        const bool descending = col == m_sortColumn && m_sortOrder == Qt::DescendingOrder;
        for (std::vector<int> &list : children) {
            // The children of one group share a level, so the first entry tells which level the
            // list holds.
            if (list.empty() || m_groups[size_t(list.front())].level != level)
                continue;
            std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
                const int cmp = order.compare(size_t(a), size_t(b));
                return descending ? cmp > 0 : cmp < 0;
            });
        }
    }

    // Parents have lower numbers, so a parent's path is already built when its children read it.
    for (size_t g = 0; g < root; ++g) {
        Group &group = m_groups[g];
        const Column &c = m_columns[size_t(group.column)];
        group.text = GridCellText::display(groupText[g], group.null, c.type, c.format);
        // Null is written as "\x01", so a null group and an empty-text group get different paths.
        // Levels are joined by the character 0x1f.
        const QString own = group.null ? QStringLiteral("\x01") : QString::fromUtf8(groupText[g].data(), qsizetype(groupText[g].size()));
        group.path = (group.parent < 0 ? QString() : m_groups[size_t(group.parent)].path + QChar(0x1f)) + own;
        group.expanded = m_expandedPaths.contains(group.path);
    }

    // Records by group, in the groups' order; within a group they keep the sort order.
    std::vector<int> start(root, 0);
    int next = 0;
    // The tree is walked depth-first in the sorted child order. Each leaf reserves count slots,
    // and each group starts at the first slot of its first leaf. Example: root [0,1], 0 → [2,4]:
    // leaves 2, 4 and 3 start at 0, 1 and 2, and group 1's firstRecord is 2.
    auto place = [&](auto &&self, int g) -> void {
        m_groups[size_t(g)].firstRecord = next;
        if (m_groups[size_t(g)].level == levels - 1) {
            start[size_t(g)] = next;
            next += m_groups[size_t(g)].count;
            m_leafGroups.push_back(g);
            return;
        }
        for (int child : children[size_t(g)])
            self(self, child);
    };
    for (int g : children[root])
        place(place, g);
    // groupOf now holds each row's leaf group, and each filtered row goes to that leaf's next
    // slot. In the example, rows 0, 1 and 2 land in slots 0, 2 and 1, so m_records is [0,2,1],
    // with sort order kept within each leaf.
    m_records.assign(n, -1);
    for (size_t i = 0; i < n; ++i)
        m_records[size_t(start[size_t(groupOf[i])]++)] = m_filtered[i];

    // Parents before children: the first child of a group starts where the group starts, and
    // the display walks them in order.
    m_display.reserve(n / 4 + root);
    // This must follow the scatter: indexRecords reads m_records.
    indexRecords(m_rowCount);
    m_displayOfSource.assign(size_t(m_rowCount), -1);
    rebuildDisplay();
}

void GridRowIndex::rebuildDisplay()
{
    // Ungrouped, the display rows are m_filtered and there is nothing to build.
    if (m_groupColumns.empty())
        return;
    m_display.clear();
    std::fill(m_displayOfSource.begin(), m_displayOfSource.end(), -1);
    for (Group &g : m_groups)
        g.display = -1;
    // Groups in view order are the leaf groups' ancestors met first; walk the leaves and open
    // each ancestor chain once.
    std::vector<int> chain;
    for (int leaf : m_leafGroups) {
        chain.clear();
        for (int g = leaf; g >= 0; g = m_groups[size_t(g)].parent)
            chain.push_back(g);
        bool visible = true;
        // The chain is walked from the top down. Each unseen ancestor gets a group row, and the
        // walk stops after the first closed group, so its descendants get no row and keep display
        // -1.
        for (auto it = chain.rbegin(); it != chain.rend() && visible; ++it) {
            Group &g = m_groups[size_t(*it)];
            if (g.display < 0) {
                g.display = int(m_display.size());
                // Group g is stored as -(g+1), so group 0 becomes -1 and never collides with a row
                // number.
                m_display.push_back(-(*it) - 1);
            }
            visible = g.expanded;
        }
        if (!visible)
            continue;
        const Group &g = m_groups[size_t(leaf)];
        // Only the records of a leaf whose chain is all open get display rows.
        for (int i = g.firstRecord; i < g.firstRecord + g.count; ++i) {
            const int src = m_records[size_t(i)];
            m_displayOfSource[size_t(src)] = int(m_display.size());
            m_display.push_back(src);
        }
    }
}

void GridRowIndex::indexRecords(int rowCount)
{
    // Rows that are not listed keep -1.
    m_recordOfSource.assign(size_t(rowCount), -1);
    const std::vector<int> &rec = records();
    for (size_t i = 0; i < rec.size(); ++i)
        m_recordOfSource[size_t(rec[i])] = int(i);
}

int GridRowIndex::displayOfSource(int source) const
{
    if (source < 0 || size_t(source) >= m_recordOfSource.size())
        return -1;
    // Ungrouped, a record's position is its display row.
    return isGrouped() ? m_displayOfSource[size_t(source)] : m_recordOfSource[size_t(source)];
}

int GridRowIndex::displayOfGroup(int group) const
{
    return m_groups[size_t(group)].display;
}

int GridRowIndex::recordOfSource(int source) const
{
    if (source < 0 || size_t(source) >= m_recordOfSource.size())
        return -1;
    return m_recordOfSource[size_t(source)];
}

int GridRowIndex::nearestRecord(int source) const
{
    if (recordCount() == 0)
        return -1;
    if (source < 0 || source >= m_rowCount)
        return 0;
    const int own = recordOfSource(source);
    if (own >= 0)
        return own;
    // Rows in sort order: every row has its place there, listed or not.
    const auto sourceAt = [this](int position) { return m_sorted.empty() ? position : m_sorted[size_t(position)]; };
    // This is a linear search of m_sorted for each call.
    const int position = m_sorted.empty() ? source
                                          : int(std::find(m_sorted.begin(), m_sorted.end(), source) - m_sorted.begin());
    // Example: sorted [4,1,3,0,2] with only 4 and 0 listed. Source 3 sits at position 2; position
    // 3 holds row 0, which is listed, so 0's record is returned.
    for (int p = position + 1; p < m_rowCount; ++p)
        if (const int record = recordOfSource(sourceAt(p)); record >= 0)
            return record;
    for (int p = position - 1; p >= 0; --p)
        if (const int record = recordOfSource(sourceAt(p)); record >= 0)
            return record;
    return 0;
}

void GridRowIndex::setExpanded(int group, bool expanded)
{
    Group &g = m_groups[size_t(group)];
    // The display is not touched; rebuildDisplay must follow.
    g.expanded = expanded;
    if (expanded)
        m_expandedPaths.insert(g.path);
    else
        m_expandedPaths.remove(g.path);
}

void GridRowIndex::setAllExpanded(bool expanded)
{
    for (int i = 0; i < groupCount(); ++i)
        setExpanded(i, expanded);
    // Collapsing also forgets the paths of groups not built now, such as groups hidden by the
    // filter. Expanding adds only the paths of current groups.
    if (!expanded)
        m_expandedPaths.clear();
}

bool GridRowIndex::expandTo(int sourceRow)
{
    const int record = recordOfSource(sourceRow);
    if (!isGrouped() || record < 0)
        return false;
    // The leaf groups cover the records in order: find the one holding it.
    auto it = std::upper_bound(m_leafGroups.begin(), m_leafGroups.end(), record,
                               [this](int rec, int g) { return rec < m_groups[size_t(g)].firstRecord; });
    // Leaf firstRecords rise along m_leafGroups, so the leaf before the upper bound holds the
    // record. Example: firstRecords [0,1,2] and record 1 give the bound at index 2, so the leaf at
    // index 1 holds it.
    if (it == m_leafGroups.begin())
        return false;
    bool changed = false;
    for (int g = *(it - 1); g >= 0; g = m_groups[size_t(g)].parent) {
        if (!m_groups[size_t(g)].expanded) {
            setExpanded(g, true);
            changed = true;
        }
    }
    // When this returns true, the caller must call rebuildDisplay for the rows to appear.
    return changed;
}

size_t GridRowIndex::bytesReserved() const
{
    // This counts only the row vectors, the groups and their strings; columns, filters, the kept
    // text and m_expandedPaths are left out.
    size_t total = (m_sorted.capacity() + m_filtered.capacity() + m_records.capacity() + m_display.capacity()
                    + m_recordOfSource.capacity() + m_displayOfSource.capacity() + m_leafGroups.capacity())
                   * sizeof(int);
    total += m_groups.capacity() * sizeof(Group);
    for (const Group &g : m_groups)
        total += size_t(g.text.capacity() + g.path.capacity()) * sizeof(QChar);
    return total;
}
