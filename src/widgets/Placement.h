#pragma once

#include <QRect>

#include <initializer_list>

class QWidget;

// Where a control goes when the face the system gives is not the one its form was designed in:
// a text that needs more room takes it, and what stands after it on its line moves along.
namespace Placement {

// The designed width, or the width the control's text needs when that is more.
int widthForText(const QWidget *w, int designedWidth);

// The designed rectangle, widened and heightened to what the control's text needs.
QRect grownForText(const QWidget *w, QRect designed);

// A control that follows `previous` on its line: it starts `gap` pixels after it when that one
// grew, and gives up width to keep its designed right edge, as long as it keeps `minWidth`.
QRect followingOnLine(const QWidget *previous, int gap, QRect designed, int minWidth);

// The left edge of a control that stays `gap` pixels clear of every one of `before` (the labels
// of a column of edits), never left of where it was designed.
int leftClearOf(std::initializer_list<const QWidget *> before, int gap, int designedLeft);

// A rectangle whose right edge stays at `right` however wide it is.
QRect endingAt(int right, int top, int width, int height);

// A control `width` wide, `gap` pixels left of `next`, on its line and as high as it.
QRect leftOf(const QWidget *next, int gap, int width);

} // namespace Placement
