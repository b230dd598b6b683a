#pragma once

#include "GridStyleSheet.h"

#include <QHeaderView>
#include <QList>
#include <QPointer>

class QCheckBox;
class QLineEdit;

// The column headers with the filter row under them: one editor per column, a text box, or a
// three-state check box for yes/no columns. Clicking a header asks for sorting; dragging one
// away offers its column for grouping.
class GridFilterHeader : public QHeaderView
{
    Q_OBJECT
public:
    static constexpr const char *kColumnMime = "application/x-wkalvora-grid-column";
    static constexpr const char *kGroupMime = "application/x-wkalvora-grid-group";

    GridFilterHeader(const GridStyleSheet *sheet, QWidget *parent = nullptr);

    // boolColumns: which columns get a check box instead of a text box.
    void setFilterEditors(const QList<bool> &boolColumns);
    QWidget *filterEditor(int column) const;
    QString filterText(int column) const;
    void setFilterText(int column, const QString &text);   // as if typed; emits filterChanged
    void applyStyle();

    // Ties drags to one grid: a header only takes back its own grid's groups.
    void setDragOwner(const QObject *owner) { m_owner = owner; }

    QSize sizeHint() const override;

signals:
    void filterChanged(int column, const QString &text);
    void sortRequested(int column, Qt::KeyboardModifiers modifiers);
    void ungroupRequested(int column);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void updateGeometries() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    int filterRowHeight() const;
    void placeEditors();
    bool onResizeHandle(const QPoint &pos) const;

    const GridStyleSheet *m_sheet;
    const QObject *m_owner = nullptr;
    QList<QPointer<QWidget>> m_editors;
    int m_pressed = -1;
    QPoint m_pressPos;
    Qt::KeyboardModifiers m_pressModifiers;
    bool m_dragging = false;
};
