#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

// Keeps children placed at fixed positions where the window was designed, and moves or
// stretches them with their parent's edges: anchored left and right, a child widens with its
// parent; anchored right only, it follows the right edge; likewise for top and bottom.
class Anchors : public QObject
{
    Q_OBJECT
public:
    // Place `child` at `designed` (inside its parent as designed at `parentDesignSize`) and keep
    // it anchored to `edges` from now on. Placing a child again replaces its place.
    static void place(QWidget *child, const QRect &designed, Qt::Edges edges = Qt::LeftEdge | Qt::TopEdge,
                      QSize parentDesignSize = QSize());

    // The smallest size of `parent` at which every child still reads: a child that stretches keeps
    // its minimum size, and one that follows an edge stays `gap` pixels off a child that stays
    // (hidden children count too: they show at times) and off the far edge. Children placed
    // without anchors stay where they are.
    static QSize minimumSize(const QWidget *parent, int gap = 6);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit Anchors(QWidget *parent, QSize designSize);
    void layoutChildren();

    struct Entry
    {
        QPointer<QWidget> child;
        QRect designed;
        Qt::Edges edges;
    };
    QWidget *m_parent;
    QSize m_designSize;
    QList<Entry> m_entries;
};
