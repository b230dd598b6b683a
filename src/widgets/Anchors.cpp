/*
 * Moves and stretches the children of a parent with its edges, and reports how small that parent
 * may get. A single helper object per parent, found by its object name "anchors", is created the
 * first time one of its children is placed. It records each child's designed rectangle and edges,
 * and on each Resize of the parent it lays them out again from those rectangles. minimumSize reads
 * the same records, together with the parent's other children, to work out the parent's smallest
 * size.
 */
#include "Anchors.h"

#include <QEvent>
#include <QList>
#include <QWidget>

#include <algorithm>

Anchors::Anchors(QWidget *parent, QSize designSize) : QObject(parent), m_parent(parent), m_designSize(designSize)
{
    setObjectName(QStringLiteral("anchors"));
    parent->installEventFilter(this);
}

void Anchors::place(QWidget *child, const QRect &designed, Qt::Edges edges, QSize parentDesignSize)
{
    QWidget *parent = child->parentWidget();
    // The name "anchors" is how later calls and minimumSize find this same helper, so it must
    // match the name set in the constructor.
    Anchors *anchors = parent->findChild<Anchors *>(QStringLiteral("anchors"), Qt::FindDirectChildrenOnly);
    if (!anchors)
        anchors = new Anchors(parent, parentDesignSize.isValid() ? parentDesignSize : parent->size());
    // Placed again (a group grown to hold its controls), the child keeps its new place.
    auto placed = std::find_if(anchors->m_entries.begin(), anchors->m_entries.end(),
                               [child](const Entry &e) { return e.child == child; });
    if (placed != anchors->m_entries.end())
        *placed = {child, designed, edges};
    else
        anchors->m_entries.append({child, designed, edges});
    // Lays out at once, so a child placed on a parent already resized from its design goes
    // straight to its anchored place.
    anchors->layoutChildren();
}

bool Anchors::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_parent && event->type() == QEvent::Resize)
        layoutChildren();
    return QObject::eventFilter(watched, event);
}

void Anchors::layoutChildren()
{
    // The offsets are always taken from the design size and not from the last size, so repeated
    // resizes never add up. For example, a design 400 wide resized to 500 gives dw = 100: a child
    // at left 10 and width 80, anchored left and right, becomes 180 wide; anchored right only, it
    // moves to left 110.
    const int dw = m_parent->width() - m_designSize.width();
    const int dh = m_parent->height() - m_designSize.height();
    for (const Entry &e : m_entries) {
        // A QPointer entry becomes null once its child is destroyed, and it is then skipped.
        if (!e.child)
            continue;
        QRect r = e.designed;
        const bool left = e.edges & Qt::LeftEdge, right = e.edges & Qt::RightEdge;
        const bool top = e.edges & Qt::TopEdge, bottom = e.edges & Qt::BottomEdge;
        if (left && right)
            r.setWidth(r.width() + dw);
        else if (right)
            r.moveLeft(r.left() + dw);
        if (top && bottom)
            r.setHeight(r.height() + dh);
        else if (bottom)
            r.moveTop(r.top() + dh);
        e.child->setGeometry(r);
    }
}

QSize Anchors::minimumSize(const QWidget *parent, int gap)
{
    const auto *anchors = parent->findChild<const Anchors *>(QStringLiteral("anchors"), Qt::FindDirectChildrenOnly);
    const QSize design = anchors ? anchors->m_designSize : parent->size();
    struct Item
    {
        QRect r;
        Qt::Edges edges;
        QSize min;
    };
    QList<Item> items;
    for (QObject *o : parent->children()) {
        auto *child = qobject_cast<QWidget *>(o);
        if (!child || child->isWindow())
            continue;
        // A child placed without anchors counts at its current geometry as if anchored left and
        // top.
        Item item{child->geometry(), Qt::LeftEdge | Qt::TopEdge, child->minimumSizeHint().expandedTo(child->minimumSize())};
        if (anchors)
            for (const Entry &e : anchors->m_entries)
                if (e.child == child)
                    item = Item{e.designed, e.edges, item.min};
        items.append(item);
    }
    // How far the parent may shrink from its design, each way.
    int giveW = design.width();
    int giveH = design.height();
    // A child that stretches keeps its minimum; one whose far side stays keeps clear of the far edge.
    for (const Item &i : items) {
        // A child that does not follow the right edge must keep gap pixels clear of it: with a
        // design width of 400, a right() of 349 and a gap of 6, the parent may give 400 - 1 - 349
        // - 6 = 44, down to 356.
        if (!(i.edges & Qt::RightEdge))
            giveW = std::min(giveW, design.width() - 1 - i.r.right() - gap);
        else if (i.edges & Qt::LeftEdge)
            giveW = std::min(giveW, i.r.width() - i.min.width());
        if (!(i.edges & Qt::BottomEdge))
            giveH = std::min(giveH, design.height() - 1 - i.r.bottom() - gap);
        else if (i.edges & Qt::TopEdge)
            giveH = std::min(giveH, i.r.height() - i.min.height());
    }
    for (const Item &a : items) {
        for (const Item &b : items) {
            // b follows the right (bottom) edge wholly, a stays: b must not run into a.
            const bool bMovesW = (b.edges & Qt::RightEdge) && !(b.edges & Qt::LeftEdge);
            const bool aStaysW = !(a.edges & Qt::RightEdge);
            const bool rowsMeet = a.r.top() <= b.r.bottom() && b.r.top() <= a.r.bottom();
            if (bMovesW && aStaysW && rowsMeet && b.r.left() > a.r.right())
                giveW = std::min(giveW, b.r.left() - a.r.right() - 1 - gap);
            const bool bMovesH = (b.edges & Qt::BottomEdge) && !(b.edges & Qt::TopEdge);
            const bool aStaysH = !(a.edges & Qt::BottomEdge);
            const bool columnsMeet = a.r.left() <= b.r.right() && b.r.left() <= a.r.right();
            if (bMovesH && aStaysH && columnsMeet && b.r.top() > a.r.bottom())
                giveH = std::min(giveH, b.r.top() - a.r.bottom() - 1 - gap);
        }
    }
    // A child already past its allowance makes give negative, and the minimum then comes out
    // larger than the design.
    return QSize(design.width() - giveW, design.height() - giveH);
}
