#pragma once

#include "platform/db/FieldType.h"

#include <QByteArray>
#include <QVariant>

// One bound parameter as libpq takes it: a type and the value in PostgreSQL's text format.
struct PgParam
{
    Oid type = 0;
    QByteArray text;
    bool isNull = true;

    static PgParam from(const QVariant &value, FieldType type);
};

// SQL null: an empty variant, or a date or time that holds no date (an empty date box).
bool isSqlNull(const QVariant &value);
