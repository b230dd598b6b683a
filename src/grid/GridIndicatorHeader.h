#pragma once

#include "GridStyleSheet.h"

#include <QHeaderView>

// The row indicator column: a triangle at the current row, an editing mark while the row is
// being edited.
class GridIndicatorHeader : public QHeaderView
{
    Q_OBJECT
public:
    enum class Mark { Browse, Edit };

    GridIndicatorHeader(const GridStyleSheet *sheet, QWidget *parent = nullptr);

    void setCurrent(int displayRow, Mark mark);
    int currentRow() const { return m_row; }
    Mark mark() const { return m_mark; }

    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    const GridStyleSheet *m_sheet;
    int m_row = -1;
    Mark m_mark = Mark::Browse;
};
