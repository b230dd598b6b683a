#pragma once

#include "FieldType.h"
#include "NamedParams.h"
#include "PgConnection.h"
#include "PgParam.h"
#include "RowStore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QVariant>
#include <vector>


// A query that holds its rows on the client: named parameters, declared fields, a current row,
// master-detail following and editing of one-table queries. Loading (refresh when open, open
// otherwise), moving and posting are the operations the screens build on.
class PgQuery : public QObject, private PgConnection::RowSink
{
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit };

    struct Field
    {
        QString name;
        FieldType type = FieldType::String;
        int size = 0;             // characters, for text fields
        bool required = false;
        bool readOnly = false;
    };

    PgQuery(PgConnection *connection, const QString &name, QObject *parent = nullptr);
    ~PgQuery() override;

    PgConnection *connection() const { return m_connection; }
    void setConnection(PgConnection *connection) { m_connection = connection; }

    // --- statement and parameters ---
    void setSql(const QString &sql);
    const QString &sql() const { return m_sql; }
    QStringList paramNames() const { return m_params.names(); }
    void setParamType(const QString &name, FieldType type);
    FieldType paramType(const QString &name) const;
    // Names compare without regard to case; an unknown name is an error.
    void setParam(const QString &name, const QVariant &value);
    QVariant param(const QString &name) const;

    // --- fields ---
    // Declared fields are the query's fields; without declarations every result column is one.
    void addField(const Field &field);
    int fieldCount() const { return int(m_fields.size()); }
    const Field &field(int index) const { return m_fields[size_t(index)]; }
    int fieldIndex(const QString &name) const;   // -1 when there is none
    int requireField(const QString &name) const; // throws for an unknown name

    // --- editing setup ---
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }
    void setUpdateTable(const QString &table) { m_updateTable = table; }
    void setKeyFields(const QStringList &fields) { m_keyFields = fields; }
    const QStringList &keyFields() const { return m_keyFields; }
    bool canModify() const { return !m_readOnly && !m_updateTable.isEmpty() && !m_keyFields.isEmpty(); }

    // A statement that reads several rows by their single key field, given as one parameter holding
    // an array literal ("{k1,k2,…}"): lets refreshRows() re-read a batch of rows in one statement.
    void setRowsRefreshSql(const QString &sql) { m_rowsRefreshSql = sql; }
    // Re-reads the rows with these keys where they are in the result; the current row stays.
    void refreshRows(const QList<QVariant> &keys);
    // Re-reads the current row and, in the same round trip, its open details; the rows are laid
    // out again as after a refresh, the current row kept. What an action on one row changed
    // (its import) shows without reading the whole list again. `expected` holds values the
    // caller knows the row now has (what its action returned), by field: the details linked to
    // them read with these; one whose link turns out otherwise is read again afterwards.
    void refreshCurrentRow(const QHash<QString, QVariant> &expected = {});

    // --- master-detail: each pair is (own parameter, master field) ---
    void setMaster(PgQuery *master, const QList<QPair<QString, QString>> &links);
    PgQuery *master() const { return m_master; }
    // A move re-reads the open details together, in one round trip to the server (details on
    // another connection in one of their own).
    // Off: moves no longer re-run the open details (their pending edits are still posted first).
    // A long walk over many rows turns it off and refreshes once at the end.
    void setDetailsFollow(bool follow) { m_detailsFollow = follow; }

    // --- lifecycle ---
    void open();
    void close();
    void refresh();
    void load() { isOpen() ? refresh() : open(); }
    // Opens the details that are still closed, in one round trip (those on this query's
    // connection); each then follows the current row like the others.
    void openDetails();
    bool isOpen() const { return m_state != State::Inactive; }
    State state() const { return m_state; }

    // --- rows ---
    int recordCount() const { return isOpen() ? m_rows.rowCount() : 0; }
    bool isEmpty() const { return recordCount() == 0; }
    int currentRow() const { return m_current; }
    void moveTo(int row);
    // Leaves the query on no row although it holds rows (a view shows none of them): the
    // details follow and hold nothing.
    void clearCurrent();
    void first() { moveTo(0); }
    void last() { moveTo(recordCount() - 1); }
    void next() { moveTo(m_current + 1); }
    void prior() { moveTo(m_current - 1); }
    bool locate(const QString &fieldName, const QVariant &value);

    bool isNull(int row, int col) const;
    QVariant value(int row, int col) const;
    std::string_view rawText(int row, int col) const;   // as stored, without a pending edit
    // Of the current row (a pending edit included); null when there is no current row.
    QVariant fieldValue(const QString &name) const;
    QString fieldText(const QString &name) const { return fieldValue(name).toString(); }
    bool fieldIsNull(const QString &name) const { return isSqlNull(fieldValue(name)); }

    // --- editing ---
    void edit();
    void setFieldValue(const QString &name, const QVariant &value);
    void setValue(int col, const QVariant &value);
    void post();
    void cancel();
    bool isModified() const { return m_modified; }
    // Posts a modified edit, drops an unmodified one; then the query is browsing.
    void checkBrowse();

    size_t bytesReserved() const { return m_rows.bytesReserved(); }

signals:
    void dataReset();            // rows replaced: opened, refreshed, followed the master, closed
    void currentChanged(int row);
    void rowChanged(int row);    // one row's values changed (an edit, a post, a cancel)
    void stateChanged();

private:
    void run();
    PgConnection &requireConnection() const;
    PgConnection::Read statement() const { return {m_params.positional(), m_params.bound()}; }
    void takeRows(const PgResult &result);
    PgConnection::Read rowsRefresh(const QList<QVariant> &keys) const;
    std::vector<int> takeRefreshedRows(const PgResult &result);
    std::vector<int> takeColumns(const PgResult &result);
    std::vector<int> mapColumns(const PGresult *result, std::vector<Field> &resultFields) const;
    // A load's rows, as they arrive (PgConnection::RowSink).
    void start(const PGresult *columns) override;
    void take(const PGresult *rows) override;
    void prepareFollow();
    void takeFollow(const PgResult &result);
    void takeMasterValues();
    void takeExpectedValues(const QHash<QString, QVariant> &expected);
    bool followsMaster() const;
    void prepareDetailsForScroll();
    void holdNothing();
    void notifyDetails();
    QVariant storedValue(int row, int col) const;
    QList<QByteArray> currentKey() const;
    int findKey(const QList<QByteArray> &key) const;
    void setState(State state);

    QPointer<PgConnection> m_connection;
    QString m_sql;
    NamedParams m_params{this};
    std::vector<Field> m_fields;
    bool m_declaredFields = false;
    bool m_readOnly = false;
    QString m_updateTable;
    QString m_rowsRefreshSql;
    QStringList m_keyFields;

    PgQuery *m_master = nullptr;
    QList<QPair<QString, QString>> m_masterLinks;
    std::vector<PgQuery *> m_details;
    bool m_detailsFollow = true;

    State m_state = State::Inactive;
    RowStore m_rows;
    // A load under way: its rows replace the list only once the whole result has come, so a
    // failed load leaves the list as it was and a refresh never shows half a list.
    RowStore m_loading;
    std::vector<int> m_loadingColumns;
    std::vector<Field> m_loadingFields;   // without declared fields: the result's columns
    std::vector<std::optional<std::string_view>> m_loadingValues;
    int m_current = -1;
    std::vector<QVariant> m_editValues;
    std::vector<bool> m_editChanged;
    bool m_modified = false;
};
