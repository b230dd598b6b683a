/*
 * Keeps a type and a value for each parameter name that SqlText::parse finds in one SQL text.
 * setSql must run first: it resets each type to String and each value to null. Setters throw on an
 * unknown name, getters return those defaults instead, and bound lists the pairs in parse order.
 */
#include "NamedParams.h"

#include "AppError.h"

#include <QObject>

void NamedParams::setSql(const QString &sql)
{
    m_parsed = SqlText::parse(sql);
    m_types.assign(size_t(m_parsed.names.size()), FieldType::String);
    m_values.assign(size_t(m_parsed.names.size()), QVariant());
}

int NamedParams::indexOf(const QString &name) const
{
    // Case is ignored, so Id and ID reach one slot, and the first match wins.
    for (qsizetype i = 0; i < m_parsed.names.size(); ++i)
        if (m_parsed.names[i].compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int NamedParams::require(const QString &name) const
{
    const int i = indexOf(name);
    if (i < 0)
        throw AppError(QStringLiteral("%1: parametrul '%2' nu exista").arg(m_owner ? m_owner->objectName() : QString(), name));
    return i;
}

void NamedParams::setType(const QString &name, FieldType type)
{
    m_types[size_t(require(name))] = type;
}

void NamedParams::setValue(const QString &name, const QVariant &value)
{
    m_values[size_t(require(name))] = value;
}

FieldType NamedParams::type(const QString &name) const
{
    const int i = indexOf(name);
    return i < 0 ? FieldType::String : m_types[size_t(i)];
}

QVariant NamedParams::value(const QString &name) const
{
    const int i = indexOf(name);
    return i < 0 ? QVariant() : m_values[size_t(i)];
}

std::vector<PgParam> NamedParams::bound() const
{
    std::vector<PgParam> params;
    params.reserve(m_values.size());
    // There is one PgParam per parsed name, in the same order as the names.
    for (size_t i = 0; i < m_values.size(); ++i)
        params.push_back(PgParam::from(m_values[i], m_types[i]));
    return params;
}
