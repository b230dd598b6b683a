#pragma once

#include "GridStyleSheet.h"

#include <QFrame>
#include <QList>

class QHBoxLayout;
class QLabel;
class QMimeData;
class QToolButton;

// The strip above the headers that a header is dragged into to group by its column. It shows
// one chip per grouped column, in level order; dragging a chip out (or double-clicking it) ends
// that grouping, dropping a chip elsewhere in the strip changes the levels' order.
class GridGroupByBox : public QFrame
{
    Q_OBJECT
public:
    GridGroupByBox(const GridStyleSheet *sheet, QWidget *parent = nullptr);

    // Ties drags to one grid: the strip only takes its own grid's headers.
    void setDragOwner(const QObject *owner) { m_owner = owner; }
    void setGroups(const QList<int> &columns, const QStringList &captions);
    QToolButton *chip(int level) const;
    void applyStyle();

    // The level a drop at this point takes.
    int levelAt(const QPoint &pos) const;

    static const QString kHint;

signals:
    void groupRequested(int column, int level);
    void ungroupRequested(int column);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int columnOf(const QMimeData *mime, bool *fromChip) const;
    void startChipDrag(QToolButton *chip);

    const GridStyleSheet *m_sheet;
    const QObject *m_owner = nullptr;
    QHBoxLayout *m_layout;
    QLabel *m_hint;
    QList<QToolButton *> m_chips;
    QList<int> m_columns;
    QPoint m_pressPos;
};
