#pragma once

#include <libpq-fe.h>

// Types of query fields and parameters; each maps to one PostgreSQL type.
enum class FieldType { String, LongText, Int32, Int64, Double, Date, DateTime, Bool };

inline Oid pgTypeOid(FieldType type)
{
    switch (type) {
    case FieldType::String:
    case FieldType::LongText: return 25;   // text
    case FieldType::Int32: return 23;      // int4
    case FieldType::Int64: return 20;      // int8
    case FieldType::Double: return 701;    // float8
    case FieldType::Date: return 1082;     // date
    case FieldType::DateTime: return 1114; // timestamp
    case FieldType::Bool: return 16;       // bool
    }
    return 0;
}

// The field type a result column gets when the query does not declare it.
inline FieldType fieldTypeForOid(Oid oid)
{
    switch (oid) {
    case 16: return FieldType::Bool;
    case 20: return FieldType::Int64;
    case 21:
    case 23: return FieldType::Int32;
    case 700:
    case 701:
    case 1700: return FieldType::Double;
    case 1082: return FieldType::Date;
    case 1114:
    case 1184: return FieldType::DateTime;
    case 1043:
    case 1042: return FieldType::String;
    default: return FieldType::LongText;
    }
}
