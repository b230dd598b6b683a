/*
 * Places a frameless line edit and a "…" tool button side by side, passing the button's click on
 * as buttonClicked. text and setText go straight to the line edit.
 */
#include "EllipsisEdit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

EllipsisEdit::EllipsisEdit(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ellipsisEdit"));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("ellipsisText"));
    m_edit->setFrame(false);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("ellipsisButton"));
    m_button->setText(QStringLiteral("…"));
    // Clicking the button leaves the keyboard focus in the text box.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setCursor(Qt::ArrowCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    // Keys typed into the cell reach the text box, and it takes the focus the cell gives.
    setFocusProxy(m_edit);
    // The widget paints its own background rather than showing what lies beneath it.
    setAutoFillBackground(true);
    connect(m_button, &QToolButton::clicked, this, &EllipsisEdit::buttonClicked);
}

QString EllipsisEdit::text() const
{
    return m_edit->text();
}

void EllipsisEdit::setText(const QString &text)
{
    m_edit->setText(text);
}
