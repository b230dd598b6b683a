/*
 * Holds the rows of one SQL read in a RowStore and moves a current row through them, with an edit
 * buffer for that row that post() writes back as one UPDATE. Rows stream in through execRows with
 * this query as the RowSink: start() and take() fill a separate loading store, which run() swaps
 * in only after the read succeeds. Queries link master to detail: a detail's parameters come from
 * the master's current row, and each move of the master first settles pending edits down the
 * chain, then re-reads the open details, batched per connection in execReads round trips.
 */
#include "PgQuery.h"

#include "AppError.h"
#include "DbError.h"
#include "PgConnection.h"
#include "PgParam.h"
#include "PgValue.h"

#include <QHash>

#include <algorithm>

namespace {

// Embedded quotes are doubled, and the quotes keep the name's case, since PQfnumber folds an
// unquoted name to lower case: field OrderId only matches a column named exactly OrderId.
QByteArray quotedIdentifier(const QString &name)
{
    QByteArray q = name.toUtf8();
    q.replace('"', "\"\"");
    return '"' + q + '"';
}

} // namespace

PgQuery::PgQuery(PgConnection *connection, const QString &name, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    setObjectName(name);
}

// Unlinks both ways, so neither the master nor any detail keeps a pointer to this query once it is
// gone.
PgQuery::~PgQuery()
{
    if (m_master)
        std::erase(m_master->m_details, this);
    for (PgQuery *detail : m_details)
        detail->m_master = nullptr;
}

void PgQuery::setSql(const QString &sql)
{
    m_sql = sql;
    m_params.setSql(sql);
}

void PgQuery::setParamType(const QString &name, FieldType type)
{
    m_params.setType(name, type);
}

FieldType PgQuery::paramType(const QString &name) const
{
    return m_params.type(name);
}

void PgQuery::setParam(const QString &name, const QVariant &value)
{
    m_params.setValue(name, value);
}

QVariant PgQuery::param(const QString &name) const
{
    return m_params.value(name);
}

void PgQuery::addField(const Field &field)
{
    m_declaredFields = true;
    m_fields.push_back(field);
}

int PgQuery::fieldIndex(const QString &name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int PgQuery::requireField(const QString &name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw AppError(QStringLiteral("%1: campul '%2' nu exista").arg(objectName(), name));
    return i;
}

void PgQuery::setMaster(PgQuery *master, const QList<QPair<QString, QString>> &links)
{
    // Leaving the old master's list first keeps a query in at most one master's details; a null
    // master only unlinks.
    if (m_master)
        std::erase(m_master->m_details, this);
    m_master = master;
    m_masterLinks = links;
    if (m_master)
        m_master->m_details.push_back(this);
}

void PgQuery::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

// Maps each field to its result column; without declared fields the result's columns become
// them, in `resultFields`.
std::vector<int> PgQuery::mapColumns(const PGresult *result, std::vector<Field> &resultFields) const
{
    std::vector<int> columnOf;
    // Every declared field must be found in the result or the read fails; result columns no field
    // names are ignored.
    if (m_declaredFields) {
        for (const Field &f : m_fields) {
            const int col = PQfnumber(result, quotedIdentifier(f.name).constData());
            if (col < 0)
                throw AppError(QStringLiteral("%1: campul '%2' lipseste din rezultat").arg(objectName(), f.name));
            columnOf.push_back(col);
        }
    } else {
        // Without declared fields the result's columns become the fields, in order, each typed
        // from its column's OID.
        resultFields.clear();
        for (int c = 0; c < PQnfields(result); ++c) {
            Field f;
            f.name = QString::fromUtf8(PQfname(result, c));
            f.type = fieldTypeForOid(PQftype(result, c));
            resultFields.push_back(f);
            columnOf.push_back(c);
        }
    }
    return columnOf;
}

std::vector<int> PgQuery::takeColumns(const PgResult &result)
{
    return mapColumns(result.get(), m_fields);
}

PgConnection &PgQuery::requireConnection() const
{
    if (!m_connection)
        throw AppError(QStringLiteral("%1: nu are conexiune").arg(objectName()));
    return *m_connection;
}

// Runs the statement with the parameters now set and takes its rows as they arrive. A query only
// reads: when its session breaks under it, it is read again whole.
void PgQuery::run()
{
    PgConnection &connection = requireConnection();
    // On any failure, including one the sink threw, the half-filled loading store is dropped and
    // the rows held before stay as they were.
    try {
        connection.execRows(m_params.positional(), m_params.bound(), *this);
    } catch (...) {
        m_loading.reset(0);
        m_loadingFields.clear();
        throw;
    }
    // Fields are replaced only after success, so a failed read never pairs the old rows with new
    // columns.
    if (!m_declaredFields)
        m_fields = std::move(m_loadingFields);
    const size_t before = m_rows.bytesReserved();
    m_rows = std::move(m_loading);
    m_loading.reset(0);
    m_loadingFields.clear();
    // Passes the bytes of the store let go together with those of the one now held.
    RowStore::afterLargeChange(before + m_rows.bytesReserved());
}

void PgQuery::start(const PGresult *columns)
{
    // Runs again when the read starts over on a new session: the reset drops the rows taken so
    // far, so no partial list survives.
    m_loadingColumns = mapColumns(columns, m_loadingFields);
    m_loading.reset(int(m_loadingColumns.size()));
    // One buffer is reused for every row instead of a new vector per row.
    m_loadingValues.assign(m_loadingColumns.size(), std::nullopt);
}

void PgQuery::take(const PGresult *rows)
{
    const int count = PQntuples(rows);
    for (int r = 0; r < count; ++r) {
        for (size_t f = 0; f < m_loadingColumns.size(); ++f) {
            const int c = m_loadingColumns[f];
            // PQgetvalue gives an empty string for null too, so nullness is read separately and an
            // empty text stays distinct from null.
            if (PQgetisnull(rows, r, c))
                m_loadingValues[f] = std::nullopt;
            else
                m_loadingValues[f] = std::string_view(PQgetvalue(rows, r, c), size_t(PQgetlength(rows, r, c)));
        }
        m_loading.append(m_loadingValues);
    }
}

// Fills m_rows straight from a whole result, as a detail does after a batched read, rather than
// through the streaming sink.
void PgQuery::takeRows(const PgResult &result)
{
    const std::vector<int> columnOf = takeColumns(result);

    m_rows.reset(int(m_fields.size()));
    std::vector<std::optional<std::string_view>> values(m_fields.size());
    const int rows = result.rows();
    for (int r = 0; r < rows; ++r) {
        for (size_t f = 0; f < columnOf.size(); ++f) {
            const int c = columnOf[f];
            if (result.isNull(r, c))
                values[f] = std::nullopt;
            else
                values[f] = std::string_view(result.value(r, c), size_t(result.length(r, c)));
        }
        m_rows.append(values);
    }
}

void PgQuery::refreshRows(const QList<QVariant> &keys)
{
    if (!isOpen() || keys.isEmpty())
        return;
    // The keys go out as a single array of single values, so without a refresh statement or with a
    // compound key the whole query is read again.
    if (m_rowsRefreshSql.isEmpty() || m_keyFields.size() != 1) {
        refresh();
        return;
    }
    // A pending edit is posted, or dropped when unchanged, before rows are replaced under it.
    checkBrowse();
    const PgConnection::Read read = rowsRefresh(keys);
    const PgResult result = requireConnection().exec(read.sql, read.params, PgConnection::Statement::Read);
    // Only rows whose key is already held are replaced, and rowChanged fires for each of them.
    for (const int row : takeRefreshedRows(result))
        emit rowChanged(row);
}

void PgQuery::refreshCurrentRow(const QHash<QString, QVariant> &expected)
{
    if (!isOpen() || m_current < 0)
        return;
    if (m_rowsRefreshSql.isEmpty() || m_keyFields.size() != 1) {
        refresh();
        return;
    }
    checkBrowse();
    prepareDetailsForScroll();
    const QVariant key = fieldValue(m_keyFields.first());
    // The row's re-read goes first, so results[0] is the row and results[i + 1] the i-th detail in
    // together.
    std::vector<PgConnection::Read> reads{rowsRefresh({key})};
    // The details on this query's connection go with the row; one on another connection follows
    // in a trip of its own.
    std::vector<QPointer<PgQuery>> together;
    std::vector<QPointer<PgQuery>> apart;
    if (m_detailsFollow) {
        for (PgQuery *detail : m_details) {
            if (!detail->isOpen())
                continue;
            detail->prepareFollow();
            // The row's new values come back in this same round trip, so the detail is bound to
            // the values the caller expects rather than those held now.
            detail->takeExpectedValues(expected);
            if (detail->m_connection == m_connection) {
                reads.push_back(detail->statement());
                together.emplace_back(detail);
            } else {
                apart.emplace_back(detail);
            }
        }
    }
    std::vector<PgResult> results;
    try {
        results = requireConnection().execReads(reads);
    } catch (...) {
        // These details were bound to the new values but got no rows; they are emptied rather than
        // left showing rows for other values.
        for (const QPointer<PgQuery> &detail : together)
            if (detail && detail->isOpen())
                detail->holdNothing();
        throw;
    }
    // A row the re-read no longer finds stays as held.
    takeRefreshedRows(results.front());
    // Laid out again as after a refresh: what changed in the row may move it in a sorted or
    // filtered view.
    emit dataReset();
    emit currentChanged(m_current);
    for (size_t i = 0; i < together.size(); ++i) {
        if (!together[i])
            continue;
        // The row turned out other than expected where this detail links to it: read it again.
        if (together[i]->followsMaster())
            together[i]->takeFollow(results[i + 1]);
        else
            apart.push_back(together[i]);
    }
    // Details on another connection, and those whose expected values proved wrong, bind to the
    // master's values as now held and read in one trip each.
    for (const QPointer<PgQuery> &detail : apart) {
        if (!detail || !detail->isOpen())
            continue;
        detail->takeMasterValues();
        const PgConnection::Read read = detail->statement();
        detail->takeFollow(detail->requireConnection().exec(read.sql, read.params, PgConnection::Statement::Read));
    }
}

// The master's values the caller knows its current row now holds replace the ones it holds.
void PgQuery::takeExpectedValues(const QHash<QString, QVariant> &expected)
{
    // Only links whose master field the caller named are changed; the others keep what
    // prepareFollow's takeMasterValues set.
    for (const auto &[paramName, masterField] : m_masterLinks) {
        const auto value = expected.constFind(masterField);
        if (value != expected.cend())
            setParam(paramName, *value);
    }
}

// Whether the parameters are still the master's current row's values.
bool PgQuery::followsMaster() const
{
    // Compares the text forms under the parameter's type, so qint64 5 and int 5 as Int64 both give
    // 5 and count as the same; two nulls match.
    for (const auto &[paramName, masterField] : m_masterLinks) {
        const int mi = m_master->fieldIndex(masterField);
        const QVariant own = param(paramName);
        const QVariant master = mi >= 0 ? m_master->fieldValue(masterField) : QVariant();
        if (isSqlNull(own) != isSqlNull(master))
            return false;
        if (!isSqlNull(own) && PgParam::from(own, paramType(paramName)).text != PgParam::from(master, paramType(paramName)).text)
            return false;
    }
    return true;
}

// The statement that re-reads the rows with these keys, all given as one array parameter.
PgConnection::Read PgQuery::rowsRefresh(const QList<QVariant> &keys) const
{
    // Each key becomes text under the key field's type, and the list goes as one quoted text
    // array: keys 7 and 12 give {"7","12"}, which the refresh statement casts.
    const FieldType keyType = m_fields[size_t(requireField(m_keyFields.first()))].type;
    QStringList texts;
    texts.reserve(keys.size());
    for (const QVariant &key : keys)
        texts << QString::fromUtf8(PgParam::from(key, keyType).text);
    return {SqlText::parse(m_rowsRefreshSql).positional, {PgParam::textArray(texts)}};
}

// Puts the re-read rows in place of the held ones with the same key; returns where they are.
std::vector<int> PgQuery::takeRefreshedRows(const PgResult &result)
{
    const int keyField = requireField(m_keyFields.first());
    const std::vector<int> columnOf = takeColumns(result);
    // Keys match by the held text, which is the server's text form; with duplicate held keys the
    // last row with that key is the one replaced, as insert overwrites.
    QHash<QByteArray, int> rowOfKey;
    rowOfKey.reserve(m_rows.rowCount());
    for (int r = 0; r < m_rows.rowCount(); ++r) {
        const std::string_view k = m_rows.text(r, keyField);
        rowOfKey.insert(QByteArray(k.data(), qsizetype(k.size())), r);
    }
    std::vector<int> replaced;
    std::vector<std::optional<std::string_view>> values(m_fields.size());
    for (int r = 0; r < result.rows(); ++r) {
        const int keyColumn = columnOf[size_t(keyField)];
        const auto row = rowOfKey.constFind(QByteArray(result.value(r, keyColumn), result.length(r, keyColumn)));
        // A re-read row whose key is not held is skipped, not appended.
        if (row == rowOfKey.cend())
            continue;
        for (size_t f = 0; f < columnOf.size(); ++f) {
            const int c = columnOf[f];
            values[f] = result.isNull(r, c) ? std::nullopt
                                            : std::optional(std::string_view(result.value(r, c), size_t(result.length(r, c))));
        }
        m_rows.replace(*row, values);
        replaced.push_back(*row);
    }
    return replaced;
}

void PgQuery::open()
{
    if (isOpen())
        return;
    // A detail opened on its own binds to its master's current row first.
    if (m_master)
        takeMasterValues();
    run();
    // The first row becomes current, or -1 when there are no rows, before the details follow it.
    m_current = m_rows.rowCount() > 0 ? 0 : -1;
    setState(State::Browse);
    emit dataReset();
    emit currentChanged(m_current);
    notifyDetails();
}

void PgQuery::openDetails()
{
    // Opens in one round trip the closed details on this query's connection; details on another
    // connection stay closed.
    if (!isOpen())
        return;
    std::vector<PgQuery *> closed;
    for (PgQuery *detail : m_details)
        if (!detail->isOpen() && detail->m_connection == m_connection)
            closed.push_back(detail);
    if (closed.empty())
        return;
    std::vector<PgConnection::Read> reads;
    for (PgQuery *detail : closed) {
        detail->takeMasterValues();
        reads.push_back(detail->statement());
    }
    const std::vector<PgResult> results = requireConnection().execReads(reads);
    for (size_t i = 0; i < closed.size(); ++i) {
        // Set to Browse before its rows arrive, so that it is already open when takeFollow emits
        // its signals and moves its own details.
        closed[i]->setState(State::Browse);
        closed[i]->takeFollow(results[i]);
    }
}

void PgQuery::close()
{
    if (!isOpen())
        return;
    // Unposted edits are dropped, not written.
    m_editValues.clear();
    m_editChanged.clear();
    m_modified = false;
    const size_t held = m_rows.bytesReserved();
    m_rows.reset(0);
    RowStore::afterLargeChange(held);
    m_current = -1;
    setState(State::Inactive);
    emit dataReset();
    emit currentChanged(m_current);
}

void PgQuery::refresh()
{
    if (!isOpen()) {
        open();
        return;
    }
    // Edits here and in every open detail are settled before the rows change beneath them.
    checkBrowse();
    prepareDetailsForScroll();
    // The current row's key texts are kept so that the same row is current again after the
    // re-read.
    const QList<QByteArray> key = currentKey();
    const int previous = m_current;
    run();
    int row = key.isEmpty() ? -1 : findKey(key);
    // When that row is gone the position is kept, clamped: row 9 of what are now 5 rows becomes
    // row 4, and a previous -1 becomes 0.
    if (row < 0)
        row = std::min(std::max(previous, 0), m_rows.rowCount() - 1);
    m_current = m_rows.rowCount() > 0 ? row : -1;
    emit dataReset();
    emit currentChanged(m_current);
    notifyDetails();
}

// A detail's parameters take the type and value of the master's current row (null without one).
void PgQuery::takeMasterValues()
{
    // The parameter takes the master field's type so that it binds as that type; a link to a field
    // the master lacks binds null.
    for (const auto &[paramName, masterField] : m_masterLinks) {
        const int mi = m_master->fieldIndex(masterField);
        if (mi >= 0)
            setParamType(paramName, m_master->field(mi).type);
        setParam(paramName, mi >= 0 ? m_master->fieldValue(masterField) : QVariant());
    }
}

// Before its statement goes out with the others': edits posted, parameters from the master.
void PgQuery::prepareFollow()
{
    checkBrowse();
    takeMasterValues();
    prepareDetailsForScroll();
}

// After a batched or single read: the first row becomes current and this detail's own details
// follow it in turn.
void PgQuery::takeFollow(const PgResult &result)
{
    takeRows(result);
    m_current = m_rows.rowCount() > 0 ? 0 : -1;
    emit dataReset();
    emit currentChanged(m_current);
    notifyDetails();
}

// Its edits were posted before the master moved (prepareFollow): nothing pending is dropped here.
void PgQuery::holdNothing()
{
    // The fields are kept and only the rows emptied, down the whole chain of open details.
    m_rows.reset(int(m_fields.size()));
    m_current = -1;
    emit dataReset();
    emit currentChanged(m_current);
    for (PgQuery *detail : m_details)
        if (detail->isOpen())
            detail->holdNothing();
}

void PgQuery::prepareDetailsForScroll()
{
    for (PgQuery *detail : m_details) {
        if (detail->isOpen()) {
            detail->checkBrowse();
            detail->prepareDetailsForScroll();
        }
    }
}

void PgQuery::notifyDetails()
{
    if (!m_detailsFollow)
        return;
    // Guarded copies: a detail's handler may change the list of details or delete one.
    std::vector<QPointer<PgQuery>> open;
    for (PgQuery *detail : m_details)
        if (detail->isOpen())
            open.emplace_back(detail);
    // Each pass sends the details on the first one's connection as one execReads trip and keeps
    // the rest for the next pass; a detail deleted meanwhile drops out.
    while (!open.empty()) {
        // The details on one connection go out together; those on another in a trip of their own.
        PgConnection &connection = open.front()->requireConnection();
        std::vector<QPointer<PgQuery>> batch;
        std::vector<QPointer<PgQuery>> rest;
        for (const QPointer<PgQuery> &detail : open)
            (detail && detail->m_connection == &connection ? batch : rest).push_back(detail);
        std::vector<PgConnection::Read> reads;
        for (const QPointer<PgQuery> &detail : batch) {
            detail->prepareFollow();
            reads.push_back(detail->statement());
        }
        std::vector<PgResult> results;
        try {
            results = connection.execReads(reads);
        } catch (...) {
            // Details that cannot follow the new row hold nothing: they never show the rows of
            // the row the master left. They stay open, so the next move reads them again.
            for (const QPointer<PgQuery> &detail : open)
                if (detail && detail->isOpen())
                    detail->holdNothing();
            throw;
        }
        for (size_t i = 0; i < batch.size(); ++i)
            if (batch[i])
                batch[i]->takeFollow(results[i]);
        open.clear();
        for (const QPointer<PgQuery> &detail : rest)
            if (detail && detail->isOpen())
                open.push_back(detail);
    }
}

void PgQuery::moveTo(int row)
{
    if (!isOpen() || m_rows.rowCount() == 0)
        return;
    // Out-of-range rows are clamped: moveTo(100) on 10 rows goes to row 9, so a move to the
    // current row does nothing.
    row = std::clamp(row, 0, m_rows.rowCount() - 1);
    if (row == m_current)
        return;
    checkBrowse();
    prepareDetailsForScroll();
    m_current = row;
    emit currentChanged(m_current);
    notifyDetails();
}

void PgQuery::clearCurrent()
{
    if (!isOpen() || m_current < 0)
        return;
    // With no current row, fieldValue gives null, so the details that follow bind to null
    // parameters.
    checkBrowse();
    prepareDetailsForScroll();
    m_current = -1;
    emit currentChanged(m_current);
    notifyDetails();
}

QList<QByteArray> PgQuery::currentKey() const
{
    QList<QByteArray> key;
    if (m_current < 0)
        return key;
    for (const QString &name : m_keyFields) {
        const int f = fieldIndex(name);
        // A key field missing from the fields gives an empty key, and refresh then does not search
        // for the row.
        if (f < 0)
            return {};
        const std::string_view t = m_rows.text(m_current, f);
        key.append(m_rows.isNull(m_current, f) ? QByteArray() : QByteArray(t.data(), qsizetype(t.size())));
    }
    return key;
}

int PgQuery::findKey(const QList<QByteArray> &key) const
{
    std::vector<int> cols;
    for (const QString &name : m_keyFields)
        cols.push_back(fieldIndex(name));
    // A linear scan that returns the first row whose key texts all match.
    for (int r = 0; r < m_rows.rowCount(); ++r) {
        bool same = true;
        for (size_t k = 0; k < cols.size() && same; ++k) {
            const std::string_view t = m_rows.text(r, cols[k]);
            same = std::string_view(key[qsizetype(k)].constData(), size_t(key[qsizetype(k)].size())) == t;
        }
        if (same)
            return r;
    }
    return -1;
}

bool PgQuery::locate(const QString &fieldName, const QVariant &value)
{
    const int f = requireField(fieldName);
    // Compares in the field type's text form; a null value finds the first null row.
    const PgParam wanted = PgParam::from(value, m_fields[size_t(f)].type);
    for (int r = 0; r < recordCount(); ++r) {
        const bool null = m_rows.isNull(r, f);
        if (wanted.isNull ? null
                          : (!null && m_rows.text(r, f) == std::string_view(wanted.text.constData(), size_t(wanted.text.size())))) {
            moveTo(r);
            return true;
        }
    }
    return false;
}

bool PgQuery::isNull(int row, int col) const
{
    // The current row under edit reads from the edit buffer, not the stored row.
    if (m_state == State::Edit && row == m_current)
        return isSqlNull(m_editValues[size_t(col)]);
    return m_rows.isNull(row, col);
}

QVariant PgQuery::storedValue(int row, int col) const
{
    const FieldType type = m_fields[size_t(col)].type;
    if (m_rows.isNull(row, col))
        return QVariant(QMetaType(QMetaType::UnknownType));
    return PgValue::toVariant(m_rows.text(row, col), type);
}

QVariant PgQuery::value(int row, int col) const
{
    if (m_state == State::Edit && row == m_current)
        return m_editValues[size_t(col)];
    return storedValue(row, col);
}

std::string_view PgQuery::rawText(int row, int col) const
{
    return m_rows.text(row, col);
}

QVariant PgQuery::fieldValue(const QString &name) const
{
    const int f = requireField(name);
    if (m_current < 0 || !isOpen())
        return QVariant();
    return value(m_current, f);
}

void PgQuery::edit()
{
    if (m_state == State::Edit)
        return;
    if (!isOpen() || m_current < 0)
        throw AppError(QStringLiteral("%1: nu exista o inregistrare curenta").arg(objectName()));
    if (!canModify())
        throw AppError(QStringLiteral("%1: setul de date nu poate fi modificat").arg(objectName()));
    // The buffer starts from the stored values, and no column is marked changed yet.
    m_editValues.clear();
    for (int c = 0; c < fieldCount(); ++c)
        m_editValues.push_back(storedValue(m_current, c));
    m_editChanged.assign(m_fields.size(), false);
    m_modified = false;
    setState(State::Edit);
    emit rowChanged(m_current);
}

void PgQuery::setFieldValue(const QString &name, const QVariant &value)
{
    setValue(requireField(name), value);
}

void PgQuery::setValue(int col, const QVariant &value)
{
    const Field &f = m_fields[size_t(col)];
    // Checked before the edit begins, so a refused write leaves the state as it was; writing to a
    // field starts an edit by itself.
    if (f.readOnly)
        throw AppError(QStringLiteral("Campul '%1' nu poate fi modificat").arg(f.name));
    if (m_state != State::Edit)
        edit();
    m_editValues[size_t(col)] = value;
    m_editChanged[size_t(col)] = true;
    m_modified = true;
    emit rowChanged(m_current);
}

void PgQuery::post()
{
    if (m_state != State::Edit)
        return;
    // An edit that changed nothing is cancelled, and no statement goes out.
    if (!m_modified) {
        cancel();
        return;
    }
    // One UPDATE of the changed columns, keyed by the row as it was read.
    QByteArray sql = "UPDATE " + quotedIdentifier(m_updateTable) + " SET ";
    std::vector<PgParam> params;
    // Only changed columns go into SET, numbered in order: changing b and e with key id gives SET
    // "b" = $1, "e" = $2 WHERE "id" = $3, and the count subquery reuses $3.
    for (size_t c = 0; c < m_fields.size(); ++c) {
        if (!m_editChanged[c])
            continue;
        const Field &f = m_fields[c];
        // Thrown before anything is sent; the edit stays open so that the field can be filled.
        if (f.required && isSqlNull(m_editValues[c]))
            throw AppError(QStringLiteral("Campul '%1' trebuie completat").arg(f.name));
        if (!params.empty())
            sql += ", ";
        params.push_back(PgParam::from(m_editValues[c], f.type));
        sql += quotedIdentifier(f.name) + " = $" + QByteArray::number(qsizetype(params.size()));
    }
    // Only when the key finds exactly one row does the statement change it; otherwise it changes
    // nothing and the post is refused.
    QByteArray where;
    for (qsizetype k = 0; k < m_keyFields.size(); ++k) {
        const int f = requireField(m_keyFields[k]);
        if (k > 0)
            where += " AND ";
        // The key comes from the row as read, not from the edit buffer, so a changed key column
        // still finds the old row.
        params.push_back(PgParam::from(storedValue(m_current, f), m_fields[size_t(f)].type));
        where += quotedIdentifier(m_fields[size_t(f)].name) + " = $" + QByteArray::number(qsizetype(params.size()));
    }
    sql += " WHERE " + where + " AND (SELECT count(*) FROM " + quotedIdentifier(m_updateTable) + " WHERE " + where + ") = 1";
    const long affected = requireConnection().exec(sql, params).affectedRows();
    if (affected != 1)
        throw AppError(QStringLiteral("Inregistrarea nu a fost salvata: cheia ei nu mai gaseste exact un rand in %1")
                           .arg(m_updateTable));

    // The stored row is set from the edit buffer's text forms, not read back from the server.
    std::vector<PgParam> texts;
    std::vector<std::optional<std::string_view>> values(m_fields.size());
    texts.reserve(m_fields.size());
    for (size_t c = 0; c < m_fields.size(); ++c)
        texts.push_back(PgParam::from(m_editValues[c], m_fields[c].type));
    for (size_t c = 0; c < m_fields.size(); ++c)
        if (!texts[c].isNull)
            values[c] = std::string_view(texts[c].text.constData(), size_t(texts[c].text.size()));
    m_rows.replace(m_current, values);
    m_editValues.clear();
    m_editChanged.clear();
    m_modified = false;
    setState(State::Browse);
    emit rowChanged(m_current);
}

void PgQuery::cancel()
{
    if (m_state != State::Edit)
        return;
    // The buffer is dropped, and the stored row is shown again.
    m_editValues.clear();
    m_editChanged.clear();
    m_modified = false;
    setState(State::Browse);
    emit rowChanged(m_current);
}

void PgQuery::checkBrowse()
{
    // Runs before every move or re-read: a changed edit is posted, an unchanged one cancelled.
    if (m_state != State::Edit)
        return;
    if (m_modified)
        post();
    else
        cancel();
}
