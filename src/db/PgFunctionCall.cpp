/*
 * Runs one SQL function call on a PgConnection and reads its output parameters from the first
 * result row. NamedParams turns the named SQL into positional form with bound values. Output
 * parameters match result columns by the order they were added, not by name.
 */
#include "PgFunctionCall.h"

#include "AppError.h"
#include "PgConnection.h"
#include "PgParam.h"
#include "PgValue.h"

PgFunctionCall::PgFunctionCall(PgConnection *connection, const QString &name, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    setObjectName(name);
}

void PgFunctionCall::setSql(const QString &sql)
{
    m_sql = sql;
    m_params.setSql(sql);
}

void PgFunctionCall::setParamType(const QString &name, FieldType type)
{
    m_params.setType(name, type);
}

void PgFunctionCall::setParam(const QString &name, const QVariant &value)
{
    m_params.setValue(name, value);
}

void PgFunctionCall::addOutParam(const QString &name, FieldType type)
{
    m_outParams.emplace_back(name, type);
}

void PgFunctionCall::execute()
{
    if (!m_connection)
        throw AppError(QStringLiteral("%1: nu are conexiune").arg(objectName()));
    // Cleared first, so that when exec throws, outValue finds no row and gives null instead of the
    // last call's values.
    m_result = PgResult();
    m_result = m_connection->exec(m_params.positional(), m_params.bound());
}

QVariant PgFunctionCall::outValue(const QString &name) const
{
    for (size_t i = 0; i < m_outParams.size(); ++i) {
        if (m_outParams[i].first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // The second output parameter added reads column 1, whatever that column is called.
        const int col = int(i);
        if (m_result.rows() == 0 || col >= m_result.columns() || m_result.isNull(0, col))
            return QVariant();
        return PgValue::toVariant(std::string_view(m_result.value(0, col), size_t(m_result.length(0, col))),
                                  m_outParams[i].second);
    }
    throw AppError(QStringLiteral("%1: parametrul '%2' nu exista").arg(objectName(), name));
}
