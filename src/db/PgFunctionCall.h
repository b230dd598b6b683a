#pragma once

#include "FieldType.h"
#include "NamedParams.h"
#include "PgConnection.h"
#include "PgResult.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <vector>


// A call of an SQL function, "SELECT f(:p)" or "SELECT * FROM f(:a, :b)": input parameters are
// found by name without regard to case; output parameters name the result's columns in order.
class PgFunctionCall : public QObject
{
    Q_OBJECT
public:
    PgFunctionCall(PgConnection *connection, const QString &name, QObject *parent = nullptr);

    void setConnection(PgConnection *connection) { m_connection = connection; }
    void setSql(const QString &sql);
    const QString &sql() const { return m_sql; }
    void setParamType(const QString &name, FieldType type);
    void setParam(const QString &name, const QVariant &value);
    void addOutParam(const QString &name, FieldType type);

    void execute();
    // The call as one statement among others sent together (PgConnection::execReads), for a caller
    // that reads what the call did in the same round trip; takeResult() then takes its outcome as
    // execute() would.
    PgConnection::Read statement() const { return {m_params.positional(), m_params.bound()}; }
    void takeResult(PgResult result) { m_result = std::move(result); }
    // The value of an output parameter from the last execution; null when the result has no row.
    QVariant outValue(const QString &name) const;
    int resultRows() const { return m_result.rows(); }

private:
    QPointer<PgConnection> m_connection;
    QString m_sql;
    NamedParams m_params{this};
    std::vector<std::pair<QString, FieldType>> m_outParams;
    PgResult m_result;
};
