#pragma once

#include "FieldType.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariant>

// One bound parameter as libpq takes it: a type and the value in PostgreSQL's text format.
struct PgParam
{
    Oid type = 0;
    QByteArray text;
    bool isNull = true;

    static PgParam from(const QVariant &value, FieldType type);
    // Arrays in PostgreSQL's text form, for "= any($1::bigint[])" and unnest: every text element
    // quoted, so that none is read as NULL or split at a comma.
    static PgParam int64Array(const QList<qint64> &values);
    static PgParam textArray(const QStringList &values);
};

// SQL null: an empty variant, or a date or time that holds no date (an empty date box).
bool isSqlNull(const QVariant &value);
