/*
 * Keeps a guarded pointer to a PgQuery and a field name, and turns the query's reset, current-row,
 * state and current-row-change signals into one changed signal. It reads and writes that field on
 * the query's current row. bind drops the earlier connections first, so rebinding never doubles
 * signals, and emits changed once at the end. write raises m_writing around setValue, so editors
 * can ignore the changed signals their own write causes.
 */
#include "DbFieldLink.h"

#include <QScopedValueRollback>

DbFieldLink::DbFieldLink(QObject *parent) : QObject(parent) {}

void DbFieldLink::bind(PgQuery *query, const QString &field)
{
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_query = query;
    m_field = field;
    if (query) {
        m_connections << connect(query, &PgQuery::dataReset, this, &DbFieldLink::changed);
        m_connections << connect(query, &PgQuery::currentChanged, this, &DbFieldLink::changed);
        m_connections << connect(query, &PgQuery::stateChanged, this, &DbFieldLink::changed);
        m_connections << connect(query, &PgQuery::rowChanged, this, [this](int row) {
            // Changes to other rows do not concern the editor.
            if (m_query && row == m_query->currentRow())
                emit changed();
        });
    }
    emit changed();
}

int DbFieldLink::fieldIndex() const
{
    return m_query ? m_query->fieldIndex(m_field) : -1;
}

FieldType DbFieldLink::fieldType() const
{
    const int f = fieldIndex();
    // An unknown field or no query counts as String.
    return f >= 0 ? m_query->field(f).type : FieldType::String;
}

QVariant DbFieldLink::value() const
{
    const int f = fieldIndex();
    if (f < 0 || !m_query->isOpen() || m_query->currentRow() < 0)
        return {};
    return m_query->value(m_query->currentRow(), f);
}

bool DbFieldLink::isReadOnly() const
{
    const int f = fieldIndex();
    return f < 0 || !m_query->isOpen() || m_query->currentRow() < 0 || !m_query->canModify() || m_query->field(f).readOnly;
}

void DbFieldLink::write(const QVariant &value)
{
    const int f = fieldIndex();
    if (f < 0)
        return;
    const QVariant old = m_query->value(m_query->currentRow(), f);
    // Nullness is compared first, so null and non-null never count as equal. An equal value
    // returns before the query is put into edit.
    if (old.isNull() == value.isNull() && old == value)
        return;
    // The rollback restores m_writing even when setValue throws.
    const QScopedValueRollback guard(m_writing, true);
    m_query->setValue(f, value);
}
