#pragma once

#include <QTableView>

class GridStyleSheet;

// The table part of a data grid: rows and group rows, keyboard and mouse behaviour.
class GridTableView : public QTableView
{
    Q_OBJECT
public:
    explicit GridTableView(QWidget *parent = nullptr);

    void setEnterMovesToNextCell(bool on) { m_enterMovesToNextCell = on; }
    bool enterMovesToNextCell() const { return m_enterMovesToNextCell; }

    bool isEditingCell() const { return state() == QAbstractItemView::EditingState; }
    // Ends an open cell editor, storing its text or dropping it.
    void finishEditing(bool commit);
    // The next cell in reading order; at a row's end the first cell of the next row.
    void moveToNextCell();
    // Typing goes into the cell's editor or nowhere: it never jumps to another row.
    void keyboardSearch(const QString &) override {}

signals:
    void groupToggleRequested(int row);
    void groupExpandRequested(int row, bool expand);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    bool isGroupRow(int row) const;

    bool m_enterMovesToNextCell = false;
};
