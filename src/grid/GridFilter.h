#pragma once

#include <QString>

// What one column's filter lets through. A text lists the cells that contain it (numbers and
// dates: whose shown value starts with it; a yes/no column: "1" the yeses, "0" the noes); the
// other kinds list the empty cells, the filled ones, or (in a date or date-time column) the cells
// at or after a moment. How the filter row writes them is the application's (GridWords).
struct GridFilter
{
    enum class Kind { Text, Empty, Filled, AtLeast };

    Kind kind = Kind::Text;
    // Text: what the cells contain; AtLeast: the moment as the column shows it,
    // "dd.MM.yyyy[ HH:mm[:ss[.ffffff]]]".
    QString value;

    static GridFilter text(const QString &text) { return {Kind::Text, text}; }
    static GridFilter empty() { return {Kind::Empty, {}}; }
    static GridFilter filled() { return {Kind::Filled, {}}; }
    static GridFilter atLeast(const QString &moment) { return {Kind::AtLeast, moment}; }

    // No filter: every row passes.
    bool isNone() const { return kind == Kind::Text && value.isEmpty(); }
    bool operator==(const GridFilter &) const = default;
};
