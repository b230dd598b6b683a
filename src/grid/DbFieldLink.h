#pragma once

#include "PgQuery.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

// Ties an editor to one field of a query: it tells the editor when to show the value again (the
// query moved, reloaded, or the row changed) and writes the editor's value into the query's edit.
class DbFieldLink : public QObject
{
    Q_OBJECT
public:
    explicit DbFieldLink(QObject *parent = nullptr);

    void bind(PgQuery *query, const QString &field);
    bool isBound() const { return m_query && !m_field.isEmpty(); }
    PgQuery *query() const { return m_query; }
    const QString &field() const { return m_field; }
    FieldType fieldType() const;

    // The current row's value, a pending edit included; null without a current row or field.
    QVariant value() const;
    // Nothing may be written: no current row, or the field or its query is read-only.
    bool isReadOnly() const;
    // Puts the query in edit when it is not and sets the field; throws as the query does.
    void write(const QVariant &value);
    bool isWriting() const { return m_writing; }

signals:
    void changed();

private:
    int fieldIndex() const;

    QPointer<PgQuery> m_query;
    QString m_field;
    QList<QMetaObject::Connection> m_connections;
    bool m_writing = false;
};
