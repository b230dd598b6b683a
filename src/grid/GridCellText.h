#pragma once

#include "FieldType.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <string_view>

// How the grid writes values and reads back what an operator typed. Display and filtering work
// on the stored text form of a value, so that filtering 100,000 rows makes no typed values.
namespace GridCellText {

inline const QString kDateFormat = QStringLiteral("dd.MM.yyyy");
inline const QString kDateTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

bool isNumeric(FieldType type);
bool isTemporal(FieldType type);

// The displayed form of a stored value, written into out as UTF-8 bytes; returns its length.
// Dates and date-times in the default formats are rearranged byte by byte; other formats go
// through QDateTime (slower, but still correct). out needs room for 32 bytes for temporal values.
std::string_view displayBytes(std::string_view stored, FieldType type, const QString &format, char *buffer);
QString display(std::string_view stored, bool null, FieldType type, const QString &format);

// Case-insensitive "contains" on UTF-8 text; needle is already case-folded.
bool containsFolded(std::string_view haystack, const QString &foldedNeedle, const QByteArray &asciiNeedle);

// The typed value of an operator's text for a field; empty text is null. Throws AppError when
// the text is not a value of that type.
QVariant parse(const QString &text, FieldType type, const QString &format);

} // namespace GridCellText
