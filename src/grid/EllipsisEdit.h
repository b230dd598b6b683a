#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

// A text box with one "…" button at its right; what the button does is the screen's business.
class EllipsisEdit : public QWidget
{
    Q_OBJECT
public:
    explicit EllipsisEdit(QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *button() const { return m_button; }
    QString text() const;
    void setText(const QString &text);

signals:
    void buttonClicked();

private:
    QLineEdit *m_edit;
    QToolButton *m_button;
};
