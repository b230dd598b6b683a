#pragma once

#include <QFrame>
#include <optional>

class QLineEdit;

// The drop-down calculator of a numeric edit: digits, the four operations, "=" which hands the
// result back, "C" which starts over.
class CalculatorPopup : public QFrame
{
    Q_OBJECT
public:
    explicit CalculatorPopup(QWidget *parent = nullptr);

    void start(std::optional<double> value);
    // Presses one key as if clicked: "0"-"9", ".", "+", "-", "*", "/", "=", "C".
    void press(const QString &key);
    QString displayText() const;

signals:
    void accepted(double value);

private:
    void applyPending();

    QLineEdit *m_display;
    double m_accumulator = 0;
    QChar m_pending;
    bool m_fresh = true;   // the next digit starts a new number
};
