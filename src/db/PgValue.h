#pragma once

#include "FieldType.h"

#include <QVariant>
#include <string_view>

// Conversions between PostgreSQL's text form of a value and a typed QVariant.
namespace PgValue {
QVariant toVariant(std::string_view text, FieldType type);
QDate parseDate(std::string_view text);
QDateTime parseDateTime(std::string_view text);
// The number written by `count` decimal digits at `pos` of a value's text (a date's or a time's
// fields); false when the text is shorter or one of them is no digit.
bool readDigits(std::string_view text, size_t pos, size_t count, int &out);
}
