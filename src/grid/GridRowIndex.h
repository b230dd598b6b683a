#pragma once

#include "FieldType.h"
#include "GridFilter.h"

#include <QSet>
#include <QString>
#include <Qt>
#include <optional>
#include <string>
#include <vector>

class PgQuery;

// The grid's rows over a query: which records pass the filter row, in which order, under which
// group rows. It keeps row numbers only, never values: the query holds the rows. A keystroke in
// the filter row re-filters without sorting again, and narrows from the rows that passed before
// when the new text only extends the old one.
class GridRowIndex
{
public:
    struct Column
    {
        int field = -1;                 // index in the query
        FieldType type = FieldType::String;
        QString format;                 // display format of dates and date-times
    };

    struct Group
    {
        int parent = -1;
        int level = 0;
        int column = 0;
        bool null = false;
        QString text;                   // the value as the column displays it (none for yes/no)
        QString path;                   // identifies the group across rebuilds
        int count = 0;                  // records in it (passing the filter)
        int firstRecord = 0;            // its first record in view order
        bool expanded = false;
        int display = -1;               // its display row; -1 inside a closed group
    };

    void setColumns(std::vector<Column> columns);
    int columnCount() const { return int(m_columns.size()); }
    const Column &column(int c) const { return m_columns[size_t(c)]; }

    // --- settings (each takes effect with the next rebuild or the call named beside it) ---
    // Returns true when the new filter can only narrow what passed the old one. A moment that
    // does not read as the column shows it (no such day) lets no row through.
    bool setFilter(int column, const GridFilter &filter);
    const GridFilter &filter(int column) const { return m_filters[size_t(column)].given; }
    bool hasFilter() const;
    void clearFilters();
    void setSort(int column, Qt::SortOrder order);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    void setGroupColumns(const std::vector<int> &columns);
    const std::vector<int> &groupColumns() const { return m_groupColumns; }
    // The row whose `field` holds `text` (its key) is listed whatever the filters say: a row the
    // operator just changed stays in sight although it no longer matches.
    void setKeptRow(int field, std::string_view text);
    void clearKeptRow() { m_keptField = -1; }
    bool hasKeptRow() const { return m_keptField >= 0; }
    // The row of the query that the index keeps listed.
    bool isKept(const PgQuery &query, int row) const;

    // --- building ---
    void rebuild(const PgQuery &query);                     // sort, filter, group
    void clear();                                           // no rows, settings kept
    void refilter(const PgQuery &query, bool narrowing);    // filter, group
    void regroup(const PgQuery &query);                     // group only
    void rebuildDisplay();                                  // after expanding or collapsing

    // --- groups ---
    int groupCount() const { return int(m_groups.size()); }
    const Group &group(int index) const { return m_groups[size_t(index)]; }
    void setExpanded(int group, bool expanded);
    void setAllExpanded(bool expanded);
    // Expands every group above a record; true when that changed anything.
    bool expandTo(int sourceRow);

    // --- results ---
    bool isGrouped() const { return !m_groupColumns.empty(); }
    int displayCount() const { return int(displayRows().size()); }
    int displayEntry(int display) const { return displayRows()[size_t(display)]; }   // >=0 a record, else -(group+1)
    bool isGroupRow(int display) const { return displayEntry(display) < 0; }
    int groupOfDisplay(int display) const { return -displayEntry(display) - 1; }
    int sourceOfDisplay(int display) const { const int e = displayEntry(display); return e >= 0 ? e : -1; }
    int displayOfSource(int source) const;
    int displayOfGroup(int group) const;

    int recordCount() const { return int(records().size()); }
    int recordSource(int record) const { return records()[size_t(record)]; }
    int recordOfSource(int source) const;
    // The record that stands for a row the filter hides: the first listed one after it in the
    // sort order, else the last listed one before it; the row's own record when it is listed, the
    // first record for no row, -1 when nothing is listed.
    int nearestRecord(int source) const;

    size_t bytesReserved() const;

private:
    struct Filter
    {
        GridFilter given;
        std::optional<std::string> bound;   // AtLeast: the moment as the database writes it
        QString folded;
        QByteArray ascii;     // the folded text when it is plain ASCII
        QByteArray utf8;
    };
    static std::optional<std::string> boundOf(const Column &column, const QString &moment);

    const std::vector<int> &records() const { return isGrouped() ? m_records : m_filtered; }
    const std::vector<int> &displayRows() const { return isGrouped() ? m_display : m_filtered; }
    void sortAll(const PgQuery &query);
    void filterRows(const PgQuery &query, bool narrowing);
    bool passes(const PgQuery &query, int row, const std::vector<int> &active) const;
    void buildGroups(const PgQuery &query);
    void indexRecords(int rowCount);

    std::vector<Column> m_columns;
    std::vector<Filter> m_filters;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::vector<int> m_groupColumns;
    QSet<QString> m_expandedPaths;
    int m_keptField = -1;
    std::string m_keptText;

    int m_rowCount = 0;
    std::vector<int> m_sorted;          // every row in sort order; empty when unsorted
    std::vector<int> m_filtered;        // rows passing the filter, in sort order
    std::vector<Group> m_groups;
    std::vector<int> m_records;         // when grouped: records in the order the groups show them
    std::vector<int> m_display;         // when grouped: group rows and the records of open groups
    std::vector<int> m_recordOfSource;
    std::vector<int> m_displayOfSource; // when grouped
    std::vector<int> m_leafGroups;      // when grouped: the deepest groups in view order
};
