/*
 * Paints every cell of the grid and owns its text editors. paint picks a style-sheet role from
 * selection, focus and row parity, then draws a check box or the first line of the text, and marks
 * the filter's text where it is found; group rows go to paintGroupSlice instead. Check cells are
 * toggled in editorEvent and never get an editor. Other cells get a line edit, or an ellipsis edit
 * where the column has one. The latest editor is remembered so reloadOpenEditor can refill it;
 * otherwise setEditorData fills each editor only once.
 */
#include "GridItemDelegate.h"

#include "EllipsisEdit.h"
#include "GridCellText.h"
#include "GridViewModel.h"
#include "ShortText.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTableView>
#include <QToolTip>

GridItemDelegate::GridItemDelegate(QTableView *view, GridViewModel *model, const GridStyleSheet *sheet, QObject *parent)
    : QStyledItemDelegate(parent), m_view(view), m_model(model), m_sheet(sheet)
{
}

// The sign is indented kGroupIndent pixels per level and centred vertically. For example, level 2
// in a 21-pixel row gives a 9×9 square at x = 36, y = 6.
QRect GridItemDelegate::expandSignRect(int level, int rowHeight)
{
    const int side = 9;
    return QRect(level * kGroupIndent + 4, (rowHeight - side) / 2, side, side);
}

namespace {

QColor gridLineColour(const QColor &background)
{
    return background.darker(125);
}

// Focus in a child of the view, such as an open cell editor, still counts as the view being
// active.
bool viewHasFocus(const QTableView *view)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == view || view->isAncestorOf(focus));
}

} // namespace

void GridItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    using Role = GridStyleSheet::Role;
    if (index.data(GridViewModel::GroupRole).toBool()) {
        paintGroupSlice(painter, option, index);
        return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    const bool active = viewHasFocus(m_view);
    // A selected cell uses Selection while the view has focus and Inactive otherwise. Other cells
    // alternate, with odd rows taking ContentOdd.
    const Role role = selected ? (active ? Role::Selection : Role::Inactive)
                               : (index.row() % 2 ? Role::ContentOdd : Role::ContentEven);
    const QPalette &pal = option.palette;
    const QColor background = m_sheet->background(role, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    // The text colour starts from the Content role and is then overridden by the chosen role where
    // the sheet sets one. A selected cell in a focused view falls back to the palette's
    // highlighted text instead.
    QColor text = m_sheet->textColor(Role::Content, pal.color(QPalette::Text));
    if (selected)
        text = m_sheet->textColor(role, active ? pal.color(QPalette::HighlightedText) : text);
    else
        text = m_sheet->textColor(role, text);

    painter->save();
    painter->fillRect(option.rect, background);
    // Grid lines always come from the even-row background, so they match across alternating rows.
    // Only the bottom and right edges are drawn.
    painter->setPen(gridLineColour(m_sheet->background(Role::ContentEven, pal.color(QPalette::Base))));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());

    // A cell shows a check box when it is checkable or merely carries a check state. Any state
    // other than checked or unchecked is drawn as partly checked.
    if (index.flags() & Qt::ItemIsUserCheckable || !index.data(Qt::CheckStateRole).isNull()) {
        QStyleOptionButton box;
        box.rect = checkRect(option);
        const int state = index.data(Qt::CheckStateRole).toInt();
        box.state = QStyle::State_Enabled
                    | (state == Qt::Checked ? QStyle::State_On : state == Qt::Unchecked ? QStyle::State_Off : QStyle::State_NoChange);
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_view);
    } else {
        painter->setFont(m_sheet->font(Role::Content, option.font));
        painter->setPen(text);
        const QRect r = option.rect.adjusted(3, 0, -3, 0);
        const int align = index.data(Qt::TextAlignmentRole).toInt();
        QString s = index.data(Qt::DisplayRole).toString();
        // Only the first line is shown, with " …" after it. isCut counts any value with a line
        // break as cut for the same reason.
        const int newline = s.indexOf(QLatin1Char('\n'));
        if (newline >= 0)
            s = s.left(newline) + QStringLiteral(" …");
        const QString shown = painter->fontMetrics().elidedText(s, Qt::ElideRight, r.width());
        // The text the filter row found, marked where the whole value fits in the cell.
        const GridFilter &filter = m_model->rowIndex().filter(index.column());
        const QString found = filter.kind == GridFilter::Kind::Text ? filter.value : QString();
        // Numeric columns are never marked, and right-aligned text is skipped below because the
        // offset is measured from the left edge. Example: "Bucharest" with filter "char" gives at
        // = 2, so the mark starts after the width of "Bu".
        const qsizetype at = found.isEmpty() || shown != s || GridCellText::isNumeric(m_model->typeOfColumn(index.column()))
                                 ? -1
                                 : s.indexOf(found, 0, Qt::CaseInsensitive);
        if (at >= 0 && !(align & Qt::AlignRight)) {
            const QFontMetrics fm = painter->fontMetrics();
            const int x = r.x() + fm.horizontalAdvance(s.left(at));
            const QRect mark(x, r.y() + 2, fm.horizontalAdvance(s.mid(at, found.size())), r.height() - 4);
            painter->fillRect(mark, m_sheet->background(Role::IncSearch, pal.color(QPalette::Highlight)));
        }
        painter->drawText(r, align, shown);
    }
    if (option.state & QStyle::State_HasFocus && active) {
        QPen pen(text, 1, Qt::DotLine);
        painter->setPen(pen);
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

void GridItemDelegate::paintGroupSlice(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    using Role = GridStyleSheet::Role;
    const QPalette &pal = option.palette;
    const bool current = option.state & QStyle::State_Selected;
    const bool active = viewHasFocus(m_view);
    const Role role = current ? (active ? Role::Selection : Role::Inactive) : Role::Group;
    const QColor background = m_sheet->background(role, pal.color(QPalette::AlternateBase));
    const QColor text = m_sheet->textColor(role, current && active ? pal.color(QPalette::HighlightedText)
                                                                   : m_sheet->textColor(Role::Content, pal.color(QPalette::Text)));
    painter->save();
    // The clip keeps each cell to its own slice of the group row's sign and text.
    painter->setClipRect(option.rect);
    painter->fillRect(option.rect, background);
    painter->setPen(gridLineColour(m_sheet->background(Role::Group, pal.color(QPalette::AlternateBase))));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());

    // The row as a whole starts where the first column starts, wherever the view scrolled.
    const int rowLeft = m_view->columnViewportPosition(m_view->horizontalHeader()->logicalIndex(0));
    // The level, expanded state and caption are read from column 0 of the row, so every slice
    // draws the same content.
    const QModelIndex first = index.sibling(index.row(), 0);
    const int level = first.data(GridViewModel::GroupLevelRole).toInt();
    QRect sign = expandSignRect(level, option.rect.height());
    sign.translate(rowLeft, option.rect.top());
    painter->setPen(text);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(sign);
    const QPoint c = sign.center();
    painter->drawLine(c.x() - 2, c.y(), c.x() + 2, c.y());
    // A minus sign is always drawn; this vertical stroke turns it into a plus while the group is
    // collapsed.
    if (!first.data(GridViewModel::GroupExpandedRole).toBool())
        painter->drawLine(c.x(), c.y() - 2, c.x(), c.y() + 2);

    QFont font = m_sheet->font(Role::Group, m_sheet->font(Role::Content, option.font));
    font.setBold(true);
    painter->setFont(font);
    // The rectangle is 4000 pixels wide so the caption runs on across later cells, and the clip
    // cuts each cell to its share.
    const QRect textRect(sign.right() + 6, option.rect.top(), 4000, option.rect.height());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, first.data(Qt::DisplayRole).toString());
    painter->restore();
}

QRect GridItemDelegate::checkRect(const QStyleOptionViewItem &option) const
{
    QStyleOptionButton box;
    const QRect r = QApplication::style()->subElementRect(QStyle::SE_CheckBoxIndicator, &box, m_view);
    return QRect(option.rect.x() + (option.rect.width() - r.width()) / 2,
                 option.rect.y() + (option.rect.height() - r.height()) / 2, r.width(), r.height());
}

bool GridItemDelegate::isCut(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid() || index.data(GridViewModel::GroupRole).toBool() || !index.data(Qt::CheckStateRole).isNull())
        return false;
    const QString s = index.data(Qt::DisplayRole).toString();
    if (s.contains(QLatin1Char('\n')))
        return true;
    const QFontMetrics fm(m_sheet->font(GridStyleSheet::Role::Content, option.font));
    // The 6 pixels match the 3-pixel padding that paint leaves on each side of the text.
    return fm.horizontalAdvance(s) > option.rect.width() - 6;
}

// A cut cell shows its whole value as its tooltip (a long one cut to what a person reads); a cell
// that shows all of it has none.
bool GridItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // A cell that shows its whole value hides any tooltip and reports the event as handled, so no
    // default tooltip appears.
    if (!isCut(option, index)) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // Rich text so that a long value wraps; escaped so that it shows as stored.
    const QString whole = ShortText::of(index.data(Qt::DisplayRole).toString());
    QToolTip::showText(event->globalPos(),
                       QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(whole.toHtmlEscaped()),
                       view->viewport(), option.rect);
    return true;
}

bool GridItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    // Only check cells are handled here. For other cells, returning false leaves the event to the
    // view.
    if (!(index.flags() & Qt::ItemIsUserCheckable))
        return false;
    bool toggle = false;
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        // A left-button release toggles only when it is over the check box itself; Space toggles
        // from the keyboard.
        toggle = me->button() == Qt::LeftButton && checkRect(option).contains(me->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
        toggle = static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space;
    }
    if (!toggle)
        return event->type() == QEvent::MouseButtonDblClick;
    const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    // Checked becomes unchecked, and anything else, partly checked included, becomes checked. The
    // result is whether the model accepted the value.
    return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

QWidget *GridItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    if (index.flags() & Qt::ItemIsUserCheckable)
        return nullptr;
    const GridColumn &column = m_model->columns()[index.column()];
    QLineEdit *line = nullptr;
    QWidget *editor = nullptr;
    if (column.hasEllipsis()) {
        auto *e = new EllipsisEdit(parent);
        const int col = index.column();
        // The column is captured by value so the click names the editor's own column. The cast
        // only lets the const method emit the signal.
        connect(e, &EllipsisEdit::buttonClicked, this, [this, col] { emit const_cast<GridItemDelegate *>(this)->ellipsisClicked(col); });
        line = e->lineEdit();
        editor = e;
    } else {
        line = new QLineEdit(parent);
        line->setObjectName(QStringLiteral("cellEditor"));
        line->setFrame(false);
        editor = line;
    }
    line->setAlignment(Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()));
    const QPersistentModelIndex persistent(index);
    // textEdited fires only for the operator's typing, not for setText, so loading the editor does
    // not count as starting an edit. The persistent index keeps pointing at the row if rows move.
    connect(line, &QLineEdit::textEdited, this, [this, persistent] {
        emit const_cast<GridItemDelegate *>(this)->editingStarted(persistent);
    });
    m_editor = editor;
    m_editorIndex = index;
    return editor;
}

void GridItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    // The view reloads open editors whenever their row changes, and the row changes as soon as
    // the first keystroke puts the query in edit: only the first load, or an explicit reload,
    // may replace what the operator is typing.
    if (editor->property("wkLoaded").toBool() && !m_reloading)
        return;
    editor->setProperty("wkLoaded", true);
    const QString text = index.data(Qt::EditRole).toString();
    if (auto *e = qobject_cast<EllipsisEdit *>(editor))
        e->setText(text);
    else if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->setText(text);
}

void GridItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    QString text;
    if (auto *e = qobject_cast<EllipsisEdit *>(editor))
        text = e->text();
    else if (auto *line = qobject_cast<QLineEdit *>(editor))
        text = line->text();
    else
        return;
    // An unchanged value is not written back, so closing an editor without changing its text
    // leaves the model untouched.
    if (text == index.data(Qt::EditRole).toString())
        return;
    model->setData(index, text, Qt::EditRole);
}

void GridItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The editor is one pixel smaller at the right and bottom so the grid lines painted there stay
    // visible.
    editor->setGeometry(option.rect.adjusted(0, 0, -1, -1));
}

void GridItemDelegate::destroyEditor(QWidget *editor, const QModelIndex &index) const
{
    // Tracking is cleared only when the editor being destroyed is the tracked one, so an older
    // editor going away does not forget a newer one.
    if (editor == m_editor) {
        m_editor = nullptr;
        m_editorIndex = QPersistentModelIndex();
    }
    QStyledItemDelegate::destroyEditor(editor, index);
}

void GridItemDelegate::reloadOpenEditor()
{
    if (m_editor && m_editorIndex.isValid()) {
        // m_reloading lets setEditorData pass its once-only guard for this one call.
        m_reloading = true;
        setEditorData(m_editor, m_editorIndex);
        m_reloading = false;
    }
}
