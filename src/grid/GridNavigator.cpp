#include "GridNavigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include <algorithm>

GridNavigator::GridNavigator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
    struct ButtonLook
    {
        const char *name;
        const char *glyph;
        const char *tip;
    };
    static const ButtonLook looks[ButtonCount] = {
        {"navFirst", "|◀", "Prima inregistrare"},
        {"navPrior", "◀", "Inregistrarea anterioara"},
        {"navNext", "▶", "Inregistrarea urmatoare"},
        {"navLast", "▶|", "Ultima inregistrare"},
        {"navInsert", "+", "Adauga"},
        {"navDelete", "−", "Sterge"},
        {"navEdit", "▲", "Modifica"},
        {"navPost", "✓", "Salveaza"},
        {"navCancel", "✕", "Renunta"},
        {"navRefresh", "↻", "Reincarca"},
    };
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(1);
    for (int i = 0; i < ButtonCount; ++i) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(looks[i].name));
        b->setText(QString::fromUtf8(looks[i].glyph));
        b->setToolTip(QString::fromUtf8(looks[i].tip));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        const Button which = Button(i);
        connect(b, &QToolButton::clicked, this, [this, which] { emit buttonClicked(which); });
        m_buttons[i] = b;
        layout->addWidget(b);
        if (which == Last || which == Cancel)
            layout->addSpacing(6);
    }
    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("navInfo"));
    m_info->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(m_info);
    layout->addStretch(1);
    fitToFont();
}

// The minimums are fixed, never taken from what the panel shows now: a window takes its minimum
// from its grids once. A panel that has shown no text yet would ask for one average character, a
// width some fonts give wrongly (a face of bitmaps only, measured by FreeType: hundreds of
// pixels); room for a filtered list of 99999 records keeps its text whole instead. A button never
// shrinks below its mark (an explicit minimum is all a layout heeds), nor below 24 pixels.
void GridNavigator::fitToFont()
{
    for (QToolButton *b : m_buttons)
        b->setMinimumWidth(std::max(24, b->sizeHint().width()));
    const QMargins margins = m_info->contentsMargins();
    m_info->setMinimumWidth(margins.left() + margins.right()
                            + fontMetrics().horizontalAdvance(infoText(99999, 99998, 99999)));
}

void GridNavigator::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitToFont();
}

void GridNavigator::setButtonEnabled(Button which, bool enabled)
{
    m_buttons[which]->setEnabled(enabled);
}

void GridNavigator::setInfo(const QString &text)
{
    m_info->setText(text);
}

QString GridNavigator::infoText(int recordNumber, int shownCount, int totalCount)
{
    if (totalCount == 0)
        return QStringLiteral("Nicio inregistrare");
    const QString current = recordNumber > 0 ? QString::number(recordNumber) : QStringLiteral("-");
    QString text = QStringLiteral("Inregistrarea %1 din %2").arg(current).arg(shownCount);
    if (shownCount != totalCount)
        text += QStringLiteral(" (filtrate din %1)").arg(totalCount);
    return text;
}
