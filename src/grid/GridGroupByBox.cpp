/*
 * Keeps the grouping strip's chips in step with the grouped columns and turns drags into grouping
 * requests. setGroups rebuilds one tool-button chip per level and watches each chip through
 * eventFilter, which starts a chip drag once the mouse has moved far enough. Dropped header or
 * chip drags are decoded by columnOf and accepted only when they carry this strip's owner. The
 * strip never changes its own chips: it emits groupRequested or ungroupRequested and waits for
 * setGroups to be called again.
 */
#include "GridGroupByBox.h"

#include "GridFilterHeader.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>

const QString GridGroupByBox::kHint = QStringLiteral("Trageti aici antetul unei coloane pentru a grupa dupa ea");

GridGroupByBox::GridGroupByBox(const GridStyleSheet *sheet, QWidget *parent) : QFrame(parent), m_sheet(sheet)
{
    setObjectName(QStringLiteral("groupByBox"));
    setAcceptDrops(true);
    setFrameShape(QFrame::NoFrame);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(6, 4, 6, 4);
    m_layout->setSpacing(4);
    m_hint = new QLabel(kHint, this);
    m_hint->setObjectName(QStringLiteral("groupByHint"));
    m_layout->addWidget(m_hint);
    m_layout->addStretch(1);
    // Tall enough for one line of text plus 14 pixels, 8 of which are the layout's top and bottom
    // margins.
    setMinimumHeight(fontMetrics().height() + 14);
    applyStyle();
}

// captions must hold at least as many entries as columns, and entry i labels the chip of level i.
// Each chip keeps its column in the "column" property, which the drag and double-click paths read
// back.
void GridGroupByBox::setGroups(const QList<int> &columns, const QStringList &captions)
{
    // Not deleted at once: this may run inside a chip's own mouse handling (a drag that ended).
    for (QToolButton *chip : m_chips) {
        m_layout->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    m_chips.clear();
    m_columns = columns;
    for (int i = 0; i < columns.size(); ++i) {
        auto *chip = new QToolButton(this);
        chip->setObjectName(QStringLiteral("groupChip_%1").arg(i));
        chip->setText(captions[i]);
        chip->setProperty("column", columns[i]);
        chip->installEventFilter(this);
        m_layout->insertWidget(i, chip);
        chip->show();
        m_chips << chip;
    }
    m_hint->setVisible(columns.isEmpty());
    applyStyle();
}

QToolButton *GridGroupByBox::chip(int level) const
{
    return level >= 0 && level < m_chips.size() ? m_chips[level] : nullptr;
}

void GridGroupByBox::applyStyle()
{
    using Role = GridStyleSheet::Role;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, m_sheet->background(Role::GroupByBox, pal.color(QPalette::Window)));
    pal.setColor(QPalette::WindowText, m_sheet->textColor(Role::GroupByBox, pal.color(QPalette::WindowText)));
    setAutoFillBackground(true);
    setPalette(pal);
    // The font falls back from the strip's role to the content role, then to the widget's own
    // font.
    const QFont font = m_sheet->font(Role::GroupByBox, m_sheet->font(Role::Content, this->font()));
    m_hint->setFont(font);
    // Chips look like the headers they came from.
    QPalette chipPal = pal;
    chipPal.setColor(QPalette::Button, m_sheet->background(Role::Header, pal.color(QPalette::Button)));
    chipPal.setColor(QPalette::ButtonText, m_sheet->textColor(Role::Header, pal.color(QPalette::ButtonText)));
    for (QToolButton *chip : m_chips) {
        chip->setPalette(chipPal);
        chip->setAutoFillBackground(true);
        chip->setFont(m_sheet->font(Role::Header, font));
    }
}

// Returns the first chip whose centre lies right of the point, or the chip count past the last
// one. With centres at 40 and 120, x = 80 gives level 1 and x = 200 gives level 2.
int GridGroupByBox::levelAt(const QPoint &pos) const
{
    for (int i = 0; i < m_chips.size(); ++i)
        if (pos.x() < m_chips[i]->geometry().center().x())
            return i;
    return int(m_chips.size());
}

int GridGroupByBox::columnOf(const QMimeData *mime, bool *fromChip) const
{
    for (const char *format : {GridFilterHeader::kColumnMime, GridFilterHeader::kGroupMime}) {
        if (!mime->hasFormat(format))
            continue;
        // The payload is "<column> <owner address>", as startChipDrag writes it. A payload from
        // another grid, or one that is malformed, is passed over, so the result is -1 unless some
        // format matches. Header drags are checked before chip drags.
        const QList<QByteArray> parts = mime->data(format).split(' ');
        if (parts.size() == 2 && parts[1].toULongLong() == quintptr(m_owner)) {
            *fromChip = format == GridFilterHeader::kGroupMime;
            return parts[0].toInt();
        }
    }
    return -1;
}

void GridGroupByBox::dragEnterEvent(QDragEnterEvent *event)
{
    bool chip = false;
    if (columnOf(event->mimeData(), &chip) >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void GridGroupByBox::dragMoveEvent(QDragMoveEvent *event)
{
    bool chip = false;
    if (columnOf(event->mimeData(), &chip) >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void GridGroupByBox::dropEvent(QDropEvent *event)
{
    bool chip = false;
    const int column = columnOf(event->mimeData(), &chip);
    if (column < 0) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Example: with levels [5, 7, 9], dropping column 5's chip past the last chip gives level 3.
    // It sat at 0, so the request is for level 2, which is the end of [7, 9] once 5 is taken out.
    int level = levelAt(event->position().toPoint());
    const int old = int(m_columns.indexOf(column));
    if (old >= 0 && old < level)
        --level;   // its own chip leaves its place first
    emit groupRequested(column, level);
}

bool GridGroupByBox::eventFilter(QObject *watched, QEvent *event)
{
    // Only chips of the current set are handled here; chips still waiting for deleteLater, and any
    // other object, go to the base filter.
    auto *chip = qobject_cast<QToolButton *>(watched);
    if (!chip || !m_chips.contains(chip))
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_pressPos = static_cast<QMouseEvent *>(event)->position().toPoint();
        break;
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        if ((me->buttons() & Qt::LeftButton)
            && (me->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            startChipDrag(chip);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonDblClick:
        // A double-click ends the grouping of that chip's column and is not passed on to the
        // button.
        emit ungroupRequested(chip->property("column").toInt());
        return true;
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}

void GridGroupByBox::startChipDrag(QToolButton *chip)
{
    const int column = chip->property("column").toInt();
    auto *mime = new QMimeData;
    mime->setData(GridFilterHeader::kGroupMime, QByteArray::number(column) + ' ' + QByteArray::number(quintptr(m_owner)));
    // The drag is parented to the chip, and exec blocks until the drop ends. A drop on the strip
    // can reach setGroups during that time, which is why setGroups must not delete the chip at
    // once.
    auto *drag = new QDrag(chip);
    drag->setMimeData(mime);
    drag->setPixmap(chip->grab());
    // Dropped anywhere but on this grid's strip (which regroups) or headers (which ungroup
    // themselves): the chip was dragged out, so the grouping ends.
    if (drag->exec(Qt::MoveAction) == Qt::IgnoreAction)
        emit ungroupRequested(column);
}
