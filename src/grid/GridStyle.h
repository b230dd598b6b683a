#pragma once

#include <QColor>
#include <QFont>
#include <optional>

// One style of the grid's style sheet: each value it leaves unset stays the grid's own default.
struct GridStyle
{
    std::optional<QColor> background;
    std::optional<QColor> textColor;
    std::optional<QFont> font;
};
