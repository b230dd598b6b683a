/*
 * A popup calculator: a read-only display over a grid of key buttons, each of which calls press().
 * The caller seeds the display with start(). Digits build the operand in the display. An operator
 * key folds the display into m_accumulator through applyPending and becomes the pending operation.
 * "=" folds in the last operand, emits accepted with the accumulator and hides the popup. m_fresh
 * tells whether the next digit replaces the display or is appended to it.
 */
#include "CalculatorPopup.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QToolButton>

CalculatorPopup::CalculatorPopup(QWidget *parent) : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("calculatorPopup"));
    setFrameShape(QFrame::StyledPanel);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(2);
    m_display = new QLineEdit(this);
    m_display->setObjectName(QStringLiteral("calculatorDisplay"));
    m_display->setReadOnly(true);
    m_display->setAlignment(Qt::AlignRight);
    grid->addWidget(m_display, 0, 0, 1, 4);
    // The fifth row holds only "C"; its null entries leave those cells empty. Each key goes one
    // grid row below its table row, because row 0 holds the display.
    static const char *keys[5][4] = {
        {"7", "8", "9", "/"}, {"4", "5", "6", "*"}, {"1", "2", "3", "-"}, {"0", ".", "=", "+"}, {"C", nullptr, nullptr, nullptr}};
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!keys[r][c])
                continue;
            const QString key = QString::fromLatin1(keys[r][c]);
            auto *b = new QToolButton(this);
            b->setObjectName(QStringLiteral("calcKey_%1").arg(key));
            b->setText(key);
            b->setMinimumSize(28, 24);
            connect(b, &QToolButton::clicked, this, [this, key] { press(key); });
            grid->addWidget(b, r + 1, c);
        }
    }
}

void CalculatorPopup::start(std::optional<double> value)
{
    m_accumulator = 0;
    m_pending = QChar();
    m_fresh = true;
    // A reset drops any pending operation. Without a value the display reads "0"; otherwise it
    // shows up to 15 significant digits.
    m_display->setText(value ? QString::number(*value, 'g', 15) : QStringLiteral("0"));
}

QString CalculatorPopup::displayText() const
{
    return m_display->text();
}

void CalculatorPopup::applyPending()
{
    const double operand = m_display->text().toDouble();
    switch (m_pending.unicode()) {
    case '+': m_accumulator += operand; break;
    case '-': m_accumulator -= operand; break;
    case '*': m_accumulator *= operand; break;
    // Dividing by zero yields 0, so the display shows neither an infinity nor NaN.
    case '/': m_accumulator = operand == 0 ? 0 : m_accumulator / operand; break;
    // With nothing pending, the display becomes the accumulator. For example, "12" then "+" stores
    // 12; "3" then "=" applies '+' and gives 15.
    default: m_accumulator = operand; break;
    }
    m_display->setText(QString::number(m_accumulator, 'g', 15));
}

void CalculatorPopup::press(const QString &key)
{
    if (key == QLatin1String("C")) {
        start(std::nullopt);
        return;
    }
    const QChar k = key.at(0);
    if (k.isDigit() || k == QLatin1Char('.')) {
        // After an operator or a reset, a digit starts a new number instead of appending to the
        // shown result. A second "." is ignored, and a leading "." becomes "0.".
        QString text = m_fresh ? QString() : m_display->text();
        if (k == QLatin1Char('.') && text.contains(QLatin1Char('.')))
            return;
        text += k;
        if (text.startsWith(QLatin1Char('.')))
            text.prepend(QLatin1Char('0'));
        m_display->setText(text);
        m_fresh = false;
        return;
    }
    applyPending();
    m_fresh = true;
    // Clearing the pending operator means a later operator starts from the display rather than
    // reapplying the last one.
    if (k == QLatin1Char('=')) {
        m_pending = QChar();
        emit accepted(m_accumulator);
        hide();
    } else {
        m_pending = k;
    }
}
