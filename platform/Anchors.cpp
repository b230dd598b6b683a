/*
 * Keeps child widgets anchored to the edges of their parent as it resizes. One Anchors object per
 * parent records each child's designed rectangle and edges, and on every resize shifts or
 * stretches them by how far the parent differs from its design size.
 */
#include "platform/Anchors.h"

#include <QEvent>
#include <QWidget>

Anchors::Anchors(QWidget *parent, QSize designSize) : QObject(parent), m_parent(parent), m_designSize(designSize)
{
    setObjectName(QStringLiteral("anchors"));
    parent->installEventFilter(this);
}

void Anchors::place(QWidget *child, const QRect &designed, Qt::Edges edges, QSize parentDesignSize)
{
    QWidget *parent = child->parentWidget();
    // Found by object name among direct children only, so each parent gets one Anchors, created on
    // the first place with the parent's current size when no design size is given.
    Anchors *anchors = parent->findChild<Anchors *>(QStringLiteral("anchors"), Qt::FindDirectChildrenOnly);
    if (!anchors)
        anchors = new Anchors(parent, parentDesignSize.isValid() ? parentDesignSize : parent->size());
    anchors->m_entries.append({child, designed, edges});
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
    // Example: designed 400 wide, parent now 500, so dw = 100; a child anchored right at x 300
    // moves to 400, one anchored left and right grows 100 wider, one anchored left only stays put.
    const int dw = m_parent->width() - m_designSize.width();
    const int dh = m_parent->height() - m_designSize.height();
    for (const Entry &e : m_entries) {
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
