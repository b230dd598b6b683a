/*
 * A horizontal header view that adds a row of filter editors under the captions and handles its
 * own clicks and drags. setFilterEditors builds one editor per column: a tristate check box for
 * bool columns, a frameless line edit otherwise. Each editor emits filterChanged with its filter
 * text. placeEditors lines the editors up with the sections, in a margin reserved under the
 * viewport, whenever sections resize or move or the geometry updates. Left presses away from a
 * resize grip do not reach QHeaderView: a release on the same section emits sortRequested, a move
 * past the drag distance starts a column drag, and a drop of the owner's group emits
 * ungroupRequested.
 */
#include "GridFilterHeader.h"

#include <QApplication>
#include <QCheckBox>
#include <QDrag>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

GridFilterHeader::GridFilterHeader(const GridStyleSheet *sheet, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent), m_sheet(sheet)
{
    setObjectName(QStringLiteral("gridHeader"));
    setSectionsClickable(true);
    setHighlightSections(false);
    setSortIndicatorShown(true);
    // Section -1 means no column shows a sort triangle at the start.
    setSortIndicator(-1, Qt::AscendingOrder);
    setAcceptDrops(true);
    // Drops land on the viewport, so it must accept them too.
    viewport()->setAcceptDrops(true);
    connect(this, &QHeaderView::sectionResized, this, &GridFilterHeader::placeEditors);
    connect(this, &QHeaderView::sectionMoved, this, &GridFilterHeader::placeEditors);
}

int GridFilterHeader::filterRowHeight() const
{
    // The font height plus 8 pixels of padding.
    return fontMetrics().height() + 8;
}

QSize GridFilterHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    // The caption row is at least as tall as the filter row, and the filter row is added below it.
    s.setHeight(std::max(s.height(), fontMetrics().height() + 8) + filterRowHeight());
    return s;
}

void GridFilterHeader::setFilterEditors(const QList<bool> &boolColumns)
{
    // The editors are held through QPointer, so one already destroyed gives null here and deleting
    // it does nothing.
    for (const auto &e : m_editors)
        delete e.data();
    m_editors.clear();
    for (int c = 0; c < boolColumns.size(); ++c) {
        QWidget *editor = nullptr;
        if (boolColumns[c]) {
            // Unsure (the start) lets every row through; a tick keeps the yeses, no tick the noes.
            auto *box = new QCheckBox(this);
            box->setTristate(true);
            box->setCheckState(Qt::PartiallyChecked);
            // The text sent is "", "1" or "0", as filterText reads it.
            connect(box, &QCheckBox::stateChanged, this, [this, c](int) { emit filterChanged(c, filterText(c)); });
            editor = box;
        } else {
            auto *line = new QLineEdit(this);
            line->setFrame(false);
            line->setClearButtonEnabled(false);
            connect(line, &QLineEdit::textChanged, this, [this, c](const QString &text) { emit filterChanged(c, text); });
            editor = line;
        }
        editor->setObjectName(QStringLiteral("filter_%1").arg(c));
        editor->show();
        m_editors << editor;
    }
    applyStyle();
    // A bottom margin keeps the viewport off the filter row; the editors are children of the
    // header and sit in that margin.
    setViewportMargins(0, 0, 0, filterRowHeight());
    placeEditors();
}

QWidget *GridFilterHeader::filterEditor(int column) const
{
    // An out-of-range column gives nullptr.
    return column >= 0 && column < m_editors.size() ? m_editors[column].data() : nullptr;
}

QString GridFilterHeader::filterText(int column) const
{
    QWidget *e = filterEditor(column);
    if (auto *line = qobject_cast<QLineEdit *>(e))
        return line->text();
    if (auto *box = qobject_cast<QCheckBox *>(e))
        return box->checkState() == Qt::PartiallyChecked ? QString()
                                                         : QString(box->checkState() == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0"));
    return {};
}

void GridFilterHeader::setFilterText(int column, const QString &text)
{
    QWidget *e = filterEditor(column);
    if (auto *line = qobject_cast<QLineEdit *>(e))
        line->setText(text);
    else if (auto *box = qobject_cast<QCheckBox *>(e))
        box->setCheckState(text.isEmpty() ? Qt::PartiallyChecked : text == QLatin1String("1") ? Qt::Checked : Qt::Unchecked);
}

void GridFilterHeader::applyStyle()
{
    using Role = GridStyleSheet::Role;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, m_sheet->background(Role::FilterBox, pal.color(QPalette::Window)));
    pal.setColor(QPalette::Base, m_sheet->background(Role::FilterBox, pal.color(QPalette::Base)));
    pal.setColor(QPalette::Text, m_sheet->textColor(Role::FilterBox, pal.color(QPalette::Text)));
    // The pixel left between two editors draws the filter row's cell lines.
    QPalette own = pal;
    // darker(125) divides the brightness by 1.25, so the line colour has 80% of the base's
    // brightness.
    own.setColor(QPalette::Window, pal.color(QPalette::Base).darker(125));
    setAutoFillBackground(true);
    setPalette(own);
    for (const auto &e : m_editors) {
        if (!e)
            continue;
        e->setPalette(pal);
        e->setAutoFillBackground(true);
        e->setFont(m_sheet->font(Role::Content, font()));
    }
    viewport()->update();
}

void GridFilterHeader::updateGeometries()
{
    QHeaderView::updateGeometries();
    placeEditors();
}

void GridFilterHeader::placeEditors()
{
    // The first pixel row below the viewport, inside the reserved margin.
    const int y = viewport()->geometry().bottom() + 1;
    const int h = filterRowHeight();
    for (int c = 0; c < m_editors.size(); ++c) {
        QWidget *e = m_editors[c];
        if (!e)
            continue;
        if (isSectionHidden(c)) {
            e->hide();
            continue;
        }
        // Editors use header coordinates while sectionViewportPosition counts from the viewport
        // (scrolling included), so viewport()->x() is added.
        e->setGeometry(viewport()->x() + sectionViewportPosition(c), y, sectionSize(c) - 1, h - 1);
        e->show();
    }
}

void GridFilterHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    using Role = GridStyleSheet::Role;
    const QColor background = m_sheet->background(Role::Header, palette().color(QPalette::Button));
    painter->save();
    painter->fillRect(rect, background);
    painter->setPen(background.lighter(140));
    // A light left edge and dark right and bottom edges give each section a raised look.
    painter->drawLine(rect.topLeft(), rect.bottomLeft());
    painter->setPen(background.darker(150));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());

    painter->setFont(m_sheet->font(Role::Header, font()));
    painter->setPen(m_sheet->textColor(Role::Header, palette().color(QPalette::ButtonText)));
    QRect textRect = rect.adjusted(4, 0, -4, 0);
    if (sortIndicatorSection() == logicalIndex) {
        // A small triangle at the right: pointing up for ascending, down for descending.
        const int s = 4;
        // With s = 4, the triangle is 8 pixels wide and centred 8 pixels from the right edge; the
        // text gives up 14 pixels for it.
        const QPoint c(rect.right() - 8, rect.center().y());
        QPolygon arrow;
        if (sortIndicatorOrder() == Qt::AscendingOrder)
            arrow << QPoint(c.x() - s, c.y() + s / 2) << QPoint(c.x() + s, c.y() + s / 2) << QPoint(c.x(), c.y() - s / 2 - 1);
        else
            arrow << QPoint(c.x() - s, c.y() - s / 2) << QPoint(c.x() + s, c.y() - s / 2) << QPoint(c.x(), c.y() + s / 2 + 1);
        painter->setBrush(painter->pen().color());
        painter->drawPolygon(arrow);
        textRect.adjust(0, 0, -14, 0);
    }
    const QString caption = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    // Captions that are too wide are cut at the right with an ellipsis.
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, painter->fontMetrics().elidedText(caption, Qt::ElideRight, textRect.width()));
    painter->restore();
}

bool GridFilterHeader::onResizeHandle(const QPoint &pos) const
{
    const int section = logicalIndexAt(pos);
    if (section < 0)
        return true;
    const int left = sectionViewportPosition(section);
    const int right = left + sectionSize(section);
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    // Grip zones sit at both edges: with a grip of 4 and a section at 100 of width 80, x from 100
    // to 103 or from 176 to 180 is a grip.
    return pos.x() - left < grip || right - pos.x() <= grip;
}

void GridFilterHeader::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // Other buttons and grip presses keep the base behaviour, and m_pressed = -1 marks the press
    // as not ours.
    if (event->button() != Qt::LeftButton || onResizeHandle(pos)) {
        m_pressed = -1;
        QHeaderView::mousePressEvent(event);
        return;
    }
    m_pressed = logicalIndexAt(pos);
    m_pressPos = pos;
    // The press modifiers are kept and later combined with those at release.
    m_pressModifiers = event->modifiers();
    m_dragging = false;
}

void GridFilterHeader::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed < 0) {
        QHeaderView::mouseMoveEvent(event);
        return;
    }
    // A move shorter than the drag distance does nothing, so the later release still sorts.
    if ((event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    const int column = m_pressed;
    // m_pressed is cleared before the drag, so the release that ends it does not also sort.
    m_pressed = -1;
    m_dragging = true;
    auto *mime = new QMimeData;
    // The payload is the column and the owner's address, as decimal text separated by a space.
    mime->setData(kColumnMime, QByteArray::number(column) + ' ' + QByteArray::number(quintptr(m_owner)));
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    // The drag image is the section's caption area.
    drag->setPixmap(grab(QRect(sectionViewportPosition(column), 0, sectionSize(column), viewport()->height())));
    // exec blocks until the drag ends.
    drag->exec(Qt::MoveAction);
    m_dragging = false;
}

void GridFilterHeader::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressed < 0) {
        QHeaderView::mouseReleaseEvent(event);
        return;
    }
    const int column = m_pressed;
    m_pressed = -1;
    // Releasing on another section cancels the sort.
    if (logicalIndexAt(event->position().toPoint()) == column)
        emit sortRequested(column, m_pressModifiers | event->modifiers());
}

namespace {

int droppedGroup(const QMimeData *mime, const QObject *owner)
{
    if (!mime->hasFormat(GridFilterHeader::kGroupMime))
        return -1;
    const QList<QByteArray> parts = mime->data(GridFilterHeader::kGroupMime).split(' ');
    // The data must be exactly two space-separated parts whose second equals the owner's address:
    // "3 <address>" gives 3, anything else gives -1.
    if (parts.size() != 2 || parts[1].toULongLong() != quintptr(owner))
        return -1;
    return parts[0].toInt();
}

} // namespace

void GridFilterHeader::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedGroup(event->mimeData(), m_owner) >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void GridFilterHeader::dragMoveEvent(QDragMoveEvent *event)
{
    if (droppedGroup(event->mimeData(), m_owner) >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void GridFilterHeader::dropEvent(QDropEvent *event)
{
    const int column = droppedGroup(event->mimeData(), m_owner);
    if (column < 0) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Emits the column of the group that was dropped on the header.
    emit ungroupRequested(column);
}
