#pragma once

#include "FieldType.h"
#include "PgParam.h"
#include "SqlText.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

class QObject;

// The ":name" parameters of one statement: their types and values, bound in the order of their
// positions. Names compare without regard to case. Setting an unknown name is an error that
// names the owner (the query or call the operator's screen uses).
class NamedParams
{
public:
    explicit NamedParams(const QObject *owner) : m_owner(owner) {}

    // Parses the statement; every parameter starts as a null text.
    void setSql(const QString &sql);
    const QByteArray &positional() const { return m_parsed.positional; }
    const QStringList &names() const { return m_parsed.names; }

    int indexOf(const QString &name) const;   // -1 when the statement has no such parameter
    void setType(const QString &name, FieldType type);
    void setValue(const QString &name, const QVariant &value);
    FieldType type(const QString &name) const;   // text for an unknown name
    QVariant value(const QString &name) const;   // null for an unknown name

    std::vector<PgParam> bound() const;

private:
    int require(const QString &name) const;

    const QObject *m_owner;
    SqlText m_parsed;
    std::vector<FieldType> m_types;
    std::vector<QVariant> m_values;
};
