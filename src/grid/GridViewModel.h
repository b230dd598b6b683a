#pragma once

#include "GridColumn.h"
#include "GridRowIndex.h"
#include "GridWords.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

#include "PgQuery.h"

// The grid's rows as the table view sees them: group rows and records, read straight from the
// query (nothing is copied), in the row index's order.
class GridViewModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Roles {
        GroupRole = Qt::UserRole + 1,   // bool: a group row
        GroupLevelRole,                 // int
        GroupExpandedRole,              // bool
        SourceRowRole,                  // int: the query's row; -1 for group rows
    };

    explicit GridViewModel(QObject *parent = nullptr);

    void setQuery(PgQuery *query);
    PgQuery *query() const { return m_query; }
    void setColumns(const QList<GridColumn> &columns);
    const QList<GridColumn> &columns() const { return m_columns; }
    int fieldOfColumn(int column) const;
    FieldType typeOfColumn(int column) const;
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }
    bool isColumnEditable(int column) const;
    // The words of the filter row (a reset reads the filters carried over again in them) and of
    // the group rows of yes/no columns.
    void setWords(const GridWords &words) { m_words = words; }

    GridRowIndex &rowIndex() { return m_rowIndex; }
    const GridRowIndex &rowIndex() const { return m_rowIndex; }

    // Each of these resets the model.
    void rebuild();
    void setFilter(int column, const GridFilter &filter);
    void clearFilters();
    void setSort(int column, Qt::SortOrder order);
    void setGroupColumns(const std::vector<int> &columns);
    void setExpanded(int group, bool expanded);
    void setAllExpanded(bool expanded);
    bool expandTo(int sourceRow);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    QString groupRowText(int group) const;
    // The text a cell shows, pending edits included.
    QString cellText(int sourceRow, int column) const;

private:
    void queryReset();
    void queryRowChanged(int row);

    QPointer<PgQuery> m_query;
    QList<GridColumn> m_columns;
    std::vector<int> m_fields;
    GridRowIndex m_rowIndex;
    GridWords m_words;
    bool m_readOnly = false;
    QList<QMetaObject::Connection> m_connections;
};
