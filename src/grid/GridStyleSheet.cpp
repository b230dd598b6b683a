/*
 * Works out the colour or font a grid role shows in three steps: the role's own style, then the
 * Content style (only for the even and odd content roles), then the default the caller passes.
 */
#include "GridStyleSheet.h"

namespace {

bool fallsBackToContent(GridStyleSheet::Role role)
{
    return role == GridStyleSheet::Role::ContentEven || role == GridStyleSheet::Role::ContentOdd;
}

} // namespace

QColor GridStyleSheet::background(Role role, const QColor &fallback) const
{
    if (const auto &c = style(role).background)
        return *c;
    // For example, ContentOdd with no background but Content set to white gives white, while
    // Header with no background skips Content and gets the fallback.
    if (fallsBackToContent(role) && style(Role::Content).background)
        return *style(Role::Content).background;
    return fallback;
}

QColor GridStyleSheet::textColor(Role role, const QColor &fallback) const
{
    if (const auto &c = style(role).textColor)
        return *c;
    if (fallsBackToContent(role) && style(Role::Content).textColor)
        return *style(Role::Content).textColor;
    return fallback;
}

QFont GridStyleSheet::font(Role role, const QFont &fallback) const
{
    if (const auto &f = style(role).font)
        return *f;
    if (fallsBackToContent(role) && style(Role::Content).font)
        return *style(Role::Content).font;
    return fallback;
}
