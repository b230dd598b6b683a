#pragma once

#include "platform/db/FieldType.h"

#include <QVariant>
#include <string_view>

// Conversions between PostgreSQL's text form of a value and a typed QVariant.
namespace PgValue {
QVariant toVariant(std::string_view text, FieldType type);
QDate parseDate(std::string_view text);
QDateTime parseDateTime(std::string_view text);
}
