/*
 * Converts between a filter row's text and a GridFilter using the grid's words, so that writing a
 * filter and reading it back for the same column type gives the same filter.
 */
#include "GridWords.h"

GridFilter GridWords::read(const QString &typed, FieldType type) const
{
    const QString trimmed = typed.trimmed();
    // An empty word never matches, so a grid without words reads everything as plain text.
    if (!empty.isEmpty() && trimmed == empty)
        return GridFilter::empty();
    if (!filled.isEmpty() && trimmed == filled)
        return GridFilter::filled();
    const bool moments = type == FieldType::Date || type == FieldType::DateTime;
    // The atLeast word must open the untrimmed text and counts only in date columns. For example,
    // with the word ">=", the text ">= x" gives AtLeast of "x".
    if (moments && !atLeast.isEmpty() && typed.startsWith(atLeast))
        return GridFilter::atLeast(typed.mid(atLeast.size()).trimmed());
    return GridFilter::text(typed);
}

QString GridWords::write(const GridFilter &filter) const
{
    switch (filter.kind) {
    case GridFilter::Kind::Text: return filter.value;
    case GridFilter::Kind::Empty: return empty;
    case GridFilter::Kind::Filled: return filled;
    case GridFilter::Kind::AtLeast: return atLeast + filter.value;
    }
    return {};
}
