/*
 * Draws the narrow row-indicator column in the style sheet's Indicator colour and marks one row
 * with a triangle or an I-beam. setCurrent stores the row and the mark and repaints only the rows
 * that changed, and paintSection reads them back.
 */
#include "GridIndicatorHeader.h"

#include <QPainter>

GridIndicatorHeader::GridIndicatorHeader(const GridStyleSheet *sheet, QWidget *parent)
    : QHeaderView(Qt::Vertical, parent), m_sheet(sheet)
{
    setObjectName(QStringLiteral("gridIndicator"));
    setSectionResizeMode(QHeaderView::Fixed);
    setSectionsClickable(false);
    setHighlightSections(false);
}

QSize GridIndicatorHeader::sizeHint() const
{
    return QSize(14, QHeaderView::sizeHint().height());
}

// A row of -1 means no row is marked. Both the old and the new row's strips are repainted, so the
// mark moves without a full redraw; a call with the same row and mark does nothing.
void GridIndicatorHeader::setCurrent(int displayRow, Mark mark)
{
    if (displayRow == m_row && mark == m_mark)
        return;
    const int old = m_row;
    m_row = displayRow;
    m_mark = mark;
    for (int row : {old, displayRow})
        if (row >= 0)
            viewport()->update(0, sectionViewportPosition(row), viewport()->width(), sectionSize(row));
}

void GridIndicatorHeader::paintEvent(QPaintEvent *event)
{
    // The strip under the last row keeps the indicator's colour too.
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), m_sheet->background(GridStyleSheet::Role::Indicator, palette().color(QPalette::Button)));
    painter.end();
    QHeaderView::paintEvent(event);
}

void GridIndicatorHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    const QColor background = m_sheet->background(GridStyleSheet::Role::Indicator, palette().color(QPalette::Button));
    painter->save();
    painter->fillRect(rect, background);
    // A darker line on the bottom and right edges draws the borders between sections.
    painter->setPen(background.darker(130));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->drawLine(rect.topRight(), rect.bottomRight());
    if (logicalIndex == m_row) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::black);
        painter->setBrush(Qt::black);
        const QPoint c = rect.center();
        if (m_mark == Mark::Browse) {
            // A right-pointing triangle, 4 pixels wide and 8 tall, centred on the section.
            painter->drawPolygon(QPolygon({QPoint(c.x() - 2, c.y() - 4), QPoint(c.x() + 2, c.y()), QPoint(c.x() - 2, c.y() + 4)}));
        } else {
            // An I-beam: the row's text is being changed.
            painter->setRenderHint(QPainter::Antialiasing, false);
            // Antialiasing was turned off first so that these one-pixel lines stay sharp.
            painter->drawLine(c.x(), c.y() - 4, c.x(), c.y() + 4);
            painter->drawLine(c.x() - 2, c.y() - 4, c.x() + 2, c.y() - 4);
            painter->drawLine(c.x() - 2, c.y() + 4, c.x() + 2, c.y() + 4);
        }
    }
    painter->restore();
}
