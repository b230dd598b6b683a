/*
 * A date box with a Qt::Popup frame holding a calendar, a today button and a clear button. Typed
 * text (through commitText), a calendar click or activation, and both buttons all end in pick.
 * pick hides the popup, sets m_date and the box, writes through the DbFieldLink when bound, and
 * reloads from the field. It emits dateChanged only when the store succeeded and the date differs.
 * The link's changed signal calls load, which is skipped while the link is writing its own value.
 * date() returns m_date, not the box text.
 */
#include "DbDateEdit.h"

#include "CaughtError.h"
#include "ErrorReporter.h"
#include "DbFieldLink.h"
#include "GridCellText.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

DbDateEdit::DbDateEdit(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dbDateEdit"));
    // The calendar's month and day names, beside its "Azi" and "Sterge", in the program's language
    // whatever the system's is.
    setLocale(QLocale(QLocale::Romanian, QLocale::Romania));
    m_link = new DbFieldLink(this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("dateText"));
    m_edit->setPlaceholderText(QString());
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("dateButton"));
    m_button->setText(QStringLiteral("▾"));
    m_button->setFocusPolicy(Qt::NoFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    setFocusProxy(m_edit);

    // A top-level popup window, so showCalendar places it in global coordinates.
    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setObjectName(QStringLiteral("datePopup"));
    m_popup->setFrameShape(QFrame::StyledPanel);
    m_calendar = new QCalendarWidget(m_popup);
    m_calendar->setObjectName(QStringLiteral("dateCalendar"));
    // The calendar is given the widget's Romanian locale explicitly.
    m_calendar->setLocale(locale());
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    m_calendar->setGridVisible(true);
    auto *today = new QPushButton(QStringLiteral("Azi"), m_popup);
    today->setObjectName(QStringLiteral("dateToday"));
    auto *none = new QPushButton(QStringLiteral("Sterge"), m_popup);
    none->setObjectName(QStringLiteral("dateClear"));
    auto *popupLayout = new QVBoxLayout(m_popup);
    popupLayout->setContentsMargins(2, 2, 2, 2);
    popupLayout->addWidget(m_calendar);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(today);
    buttons->addStretch(1);
    buttons->addWidget(none);
    popupLayout->addLayout(buttons);

    connect(m_link, &DbFieldLink::changed, this, &DbDateEdit::load);
    connect(m_edit, &QLineEdit::editingFinished, this, &DbDateEdit::commitText);
    connect(m_button, &QToolButton::clicked, this, &DbDateEdit::showCalendar);
    connect(m_calendar, &QCalendarWidget::clicked, this, &DbDateEdit::pick);
    connect(m_calendar, &QCalendarWidget::activated, this, &DbDateEdit::pick);
    connect(today, &QPushButton::clicked, this, [this] { pick(QDate::currentDate()); });
    connect(none, &QPushButton::clicked, this, [this] { pick(QDate()); });
}

void DbDateEdit::setDataField(PgQuery *query, const QString &field)
{
    m_link->bind(query, field);
}

QDate DbDateEdit::date() const
{
    return m_date;
}

void DbDateEdit::setDate(const QDate &date)
{
    // An invalid date is turned into a null QDate, so date() is either null or valid.
    m_date = date.isValid() ? date : QDate();
    // Days and months are zero-padded by kDateFormat: day 5 of month 3 starts "05.03.".
    m_edit->setText(m_date.isValid() ? m_date.toString(GridCellText::kDateFormat) : QString());
}

void DbDateEdit::load()
{
    if (m_link->isWriting())
        return;
    setDate(m_link->value().toDate());
    m_readOnly = m_link->isReadOnly();
    m_edit->setReadOnly(m_readOnly);
}

void DbDateEdit::showCalendar()
{
    // A read-only box does not open the calendar at all.
    if (m_readOnly)
        return;
    // An empty box opens the calendar on today.
    m_calendar->setSelectedDate(m_date.isValid() ? m_date : QDate::currentDate());
    m_popup->adjustSize();
    m_popup->move(mapToGlobal(QPoint(0, height())));
    m_popup->show();
}

// One road for a date from the keyboard or the calendar: into the box, into the field when
// bound, then told.
void DbDateEdit::pick(const QDate &date)
{
    // The popup is hidden first, so it closes even when the box is read-only.
    m_popup->hide();
    if (m_readOnly)
        return;
    const QDate previous = m_date;
    setDate(date);
    bool stored = true;
    if (m_link->isBound()) {
        // No date is written as a null value.
        const auto error = caughtError([&] { m_link->write(m_date.isValid() ? QVariant(m_date) : QVariant()); });
        stored = !error;
        // After a refused write, reloading puts the field's own date back into m_date and the box.
        load();
        if (error)
            ErrorReporter::report(*error);
    }
    // When unbound, stored stays true, so any real change is announced.
    if (stored && previous != m_date)
        emit dateChanged(m_date);
}

void DbDateEdit::commitText()
{
    // Leaving the box (the calendar opening, say) is no reason to store what was not changed.
    if (!m_edit->isModified())
        return;
    // Clearing the flag first keeps a following editingFinished from handling the same text twice.
    m_edit->setModified(false);
    const QString text = m_edit->text().trimmed();
    if (text.isEmpty()) {
        // An emptied box clears the date through pick, so the bound field gets null.
        pick(QDate());
        return;
    }
    const QDate parsed = QDate::fromString(text, GridCellText::kDateFormat);
    if (!parsed.isValid()) {
        // Text that is no date puts the box back to the date it held.
        setDate(m_date);
        ErrorReporter::report(QStringLiteral("'%1' nu este o data valida").arg(text));
        return;
    }
    pick(parsed);
}
