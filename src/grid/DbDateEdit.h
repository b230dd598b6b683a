#pragma once

#include <QDate>
#include <QWidget>

class DbFieldLink;
class PgQuery;
class QCalendarWidget;
class QFrame;
class QLineEdit;
class QToolButton;

// A date edit with a drop-down calendar. Bound to a date field it shows the query's current row;
// unbound it is a plain date box whose date can be cleared to "no date". A typed text that is no
// date, or a date the bound query refused, is reported to ErrorReporter and the box shows the
// date it had.
class DbDateEdit : public QWidget
{
    Q_OBJECT
public:
    explicit DbDateEdit(QWidget *parent = nullptr);

    void setDataField(PgQuery *query, const QString &field);
    DbFieldLink *link() const { return m_link; }

    QDate date() const;                  // null when the box is empty
    void setDate(const QDate &date);     // a null date empties the box
    void clear() { setDate(QDate()); }
    bool isReadOnly() const { return m_readOnly; }

    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *dropDownButton() const { return m_button; }
    QCalendarWidget *calendar() const { return m_calendar; }
    QFrame *popup() const { return m_popup; }
    void showCalendar();

signals:
    void dateChanged(const QDate &date);

private:
    void load();
    void commitText();
    void pick(const QDate &date);

    DbFieldLink *m_link;
    QLineEdit *m_edit;
    QToolButton *m_button;
    QFrame *m_popup;
    QCalendarWidget *m_calendar;
    QDate m_date;
    bool m_readOnly = false;
};
