/*
 * Sets up a Qt table view for the grid and turns input on group rows into signals instead of the
 * default handling. The view selects one whole row at a time, opens an editor when a key is typed,
 * and lets Tab or Enter walk the cells in on-screen order, skipping hidden columns. Group rows are
 * recognised through the model's GroupRole. On those rows, keys, clicks on the expand sign and
 * double-clicks emit groupToggleRequested or groupExpandRequested. When the option is on, closing
 * an editor with Enter leads into moveToNextCell. Focus changes repaint the viewport.
 */
#include "GridTableView.h"

#include "GridItemDelegate.h"
#include "GridViewModel.h"

#include <QHeaderView>
#include <QKeyEvent>

GridTableView::GridTableView(QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("gridTable"));
    // With rows selected and only one at a time, a click or arrow key always selects exactly one
    // whole record.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // AnyKeyPressed opens the cell's editor on typing, which is why keyboardSearch is emptied in
    // the header.
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::SelectedClicked);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTabKeyNavigation(true);
}

bool GridTableView::isGroupRow(int row) const
{
    // Column 0 of a row carries GroupRole. If there is no model or the row is negative, as indexAt
    // gives for empty space, the answer is false.
    return model() && row >= 0 && model()->index(row, 0).data(GridViewModel::GroupRole).toBool();
}

void GridTableView::finishEditing(bool commit)
{
    if (!isEditingCell())
        return;
    auto *delegate = qobject_cast<GridItemDelegate *>(itemDelegate());
    // Only a GridItemDelegate can name its open editor, so with any other delegate the editor
    // stays open.
    QWidget *editor = delegate ? delegate->openEditor() : nullptr;
    if (!editor)
        return;
    // commitData reads the editor's value into the model, so it must run while the editor still
    // exists, before closeEditor.
    if (commit)
        commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void GridTableView::moveToNextCell()
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    int row = current.row();
    int visual = horizontalHeader()->visualIndex(current.column());
    const int count = horizontalHeader()->count();
    // Steps in visual order, wrapping to visual 0 of the next row, and keeps stepping past hidden
    // sections. Example: with three columns, visual 2 of row 4 steps to visual 0 of row 5, or to
    // visual 1 if visual 0 is hidden.
    do {
        ++visual;
        if (visual >= count) {
            visual = 0;
            ++row;
        }
    } while (visual < count && horizontalHeader()->isSectionHidden(horizontalHeader()->logicalIndex(visual)));
    // Past the last row nothing moves and the current cell stays where it is.
    if (row >= model()->rowCount())
        return;
    setCurrentIndex(model()->index(row, horizontalHeader()->logicalIndex(visual)));
}

void GridTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Enter in an editor stores the value; with the option on, the focus then goes on.
    const bool next = hint == QAbstractItemDelegate::SubmitModelCache && m_enterMovesToNextCell;
    // The hint becomes NoHint only when the move follows, so the base view just closes the editor.
    // Otherwise the delegate's hint passes through unchanged.
    QTableView::closeEditor(editor, next ? QAbstractItemDelegate::NoHint : hint);
    if (next)
        moveToNextCell();
}

void GridTableView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // On a group row, + and Right expand, - and Left collapse, and Enter toggles. These keys never
    // reach the base view there, so Left and Right do not change column on a group row.
    if (current.isValid() && isGroupRow(current.row())) {
        switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Right:
            emit groupExpandRequested(current.row(), true);
            return;
        case Qt::Key_Minus:
        case Qt::Key_Left:
            emit groupExpandRequested(current.row(), false);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit groupToggleRequested(current.row());
            return;
        default:
            break;
        }
    }
    // Enter outside an editor moves on only when the option is set. Otherwise it goes to the base
    // view.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isEditingCell() && m_enterMovesToNextCell) {
        moveToNextCell();
        return;
    }
    QTableView::keyPressEvent(event);
}

void GridTableView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Only a left click inside the expand sign toggles the group; the sign is widened by 3 pixels
    // on every side. Any other click on a group row selects it as usual.
    if (index.isValid() && isGroupRow(index.row()) && event->button() == Qt::LeftButton) {
        const int level = index.siblingAtColumn(0).data(GridViewModel::GroupLevelRole).toInt();
        // The delegate gives the sign relative to the cell of visual column 0. Shifting it by that
        // column's viewport x and the row's viewport y places it on screen, and that column's x
        // follows horizontal scrolling.
        const int rowLeft = columnViewportPosition(horizontalHeader()->logicalIndex(0));
        QRect sign = GridItemDelegate::expandSignRect(level, rowHeight(index.row()));
        sign.translate(rowLeft, rowViewportPosition(index.row()));
        if (sign.adjusted(-3, -3, 3, 3).contains(event->position().toPoint())) {
            setCurrentIndex(index);
            emit groupToggleRequested(index.row());
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void GridTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // A double-click anywhere on a group row toggles it and never opens an editor there.
    if (index.isValid() && isGroupRow(index.row())) {
        emit groupToggleRequested(index.row());
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

// The selection shows in one colour while the grid has the focus and in another when not.
void GridTableView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void GridTableView::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}
