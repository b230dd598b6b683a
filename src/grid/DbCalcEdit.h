#pragma once

#include <QVariant>
#include <QWidget>

class CalculatorPopup;
class DbFieldLink;
class PgQuery;
class QLineEdit;
class QToolButton;

// A numeric edit with a drop-down calculator, showing a numeric field of a query's current row.
// A null value shows as an empty box, never as 0. A typed text that is no number, or a value the
// bound query refused, is reported to ErrorReporter and the box shows the field's value again.
class DbCalcEdit : public QWidget
{
    Q_OBJECT
public:
    explicit DbCalcEdit(QWidget *parent = nullptr);

    void setDataField(PgQuery *query, const QString &field);
    DbFieldLink *link() const { return m_link; }

    QVariant value() const;              // a double, or null when empty
    void setValue(const QVariant &value);
    bool isReadOnly() const { return m_readOnly; }
    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *dropDownButton() const { return m_button; }
    CalculatorPopup *calculator() const { return m_popup; }
    void showCalculator();

signals:
    void valueEdited(const QVariant &value);

private:
    void load();
    void commitText();
    void setReadOnlyState(bool readOnly);

    DbFieldLink *m_link;
    QLineEdit *m_edit;
    QToolButton *m_button;
    CalculatorPopup *m_popup;
    bool m_readOnly = false;
};
