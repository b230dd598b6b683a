#include "platform/grid/GridNavigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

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
        b->setMinimumWidth(24);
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
