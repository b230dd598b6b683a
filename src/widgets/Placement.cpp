/*
 * Computes control rectangles from the designed numbers and the size hints of controls already
 * placed: a control keeps its designed size unless its sizeHint asks for more, and later controls
 * on a line are pushed right of the ones before.
 */
#include "Placement.h"

#include <QWidget>

#include <algorithm>

namespace Placement {

int widthForText(const QWidget *w, int designedWidth)
{
    return std::max(designedWidth, w->sizeHint().width());
}

QRect grownForText(const QWidget *w, QRect designed)
{
    const QSize hint = w->sizeHint();
    designed.setWidth(std::max(designed.width(), hint.width()));
    designed.setHeight(std::max(designed.height(), hint.height()));
    return designed;
}

QRect followingOnLine(const QWidget *previous, int gap, QRect designed, int minWidth)
{
    const int left = leftClearOf({previous}, gap, designed.left());
    // QRect's right() is inclusive, so left + minWidth - 1 keeps minWidth pixels. Designed
    // 100..199, previous right edge 120, gap 5, minWidth 80: left 126, right max(199, 205) = 205.
    const int right = std::max(designed.right(), left + minWidth - 1);
    designed.setLeft(left);
    designed.setRight(right);
    return designed;
}

int leftClearOf(std::initializer_list<const QWidget *> before, int gap, int designedLeft)
{
    int left = designedLeft;
    // right() + 1 is the first pixel past the control; the gap is counted from there.
    for (const QWidget *w : before)
        left = std::max(left, w->geometry().right() + 1 + gap);
    return left;
}

QRect endingAt(int right, int top, int width, int height)
{
    // With right 358 and width 100, left is 259 and right() is 358 again.
    return QRect(right - width + 1, top, width, height);
}

QRect leftOf(const QWidget *next, int gap, int width)
{
    // Its right() is next->x() - gap - 1, which leaves exactly `gap` free pixels before `next`.
    return QRect(next->x() - gap - width, next->y(), width, next->height());
}

} // namespace Placement
