#pragma once

#include "GridStyle.h"

#include <array>

// The colours and fonts of every part of a grid, one style per role; shared by all grids so that
// they look alike.
class GridStyleSheet
{
public:
    enum class Role {
        Background,   // the empty area below the rows
        Content,      // every cell, under the even/odd styles
        ContentEven,
        ContentOdd,
        FilterBox,    // the filter row
        IncSearch,    // text found by the filter row, highlighted in the cells
        Footer,
        Group,        // group rows
        GroupByBox,
        Header,
        Inactive,     // the selection while the grid has no focus
        Indicator,    // the row indicator column
        Preview,
        Selection,
    };
    static constexpr int kRoleCount = int(Role::Selection) + 1;

    const GridStyle &style(Role role) const { return m_styles[size_t(role)]; }
    void setStyle(Role role, const GridStyle &style) { m_styles[size_t(role)] = style; }

    // The value a role shows: its own, else the fallback's (content styles fall back to Content),
    // else the given default.
    QColor background(Role role, const QColor &fallback) const;
    QColor textColor(Role role, const QColor &fallback) const;
    QFont font(Role role, const QFont &fallback) const;

private:
    std::array<GridStyle, kRoleCount> m_styles;
};
