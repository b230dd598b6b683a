/*
 * Shows a numeric field through a DbFieldLink in a right-aligned line edit, with a CalculatorPopup
 * that drops down below it. The link's changed signal calls load, which refreshes the text and the
 * read-only state. Finishing an edit in the box and accepting the calculator both end in
 * commitText. commitText parses the text, writes it to the bound field, emits valueEdited, then
 * reloads so the box shows what the query holds. m_readOnly stops both commit paths.
 */
#include "DbCalcEdit.h"

#include "AppError.h"
#include "CaughtError.h"
#include "ErrorReporter.h"
#include "CalculatorPopup.h"
#include "DbFieldLink.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

DbCalcEdit::DbCalcEdit(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dbCalcEdit"));
    m_link = new DbFieldLink(this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("calcText"));
    m_edit->setAlignment(Qt::AlignRight);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("calcButton"));
    m_button->setText(QStringLiteral("▾"));
    m_button->setFocusPolicy(Qt::NoFocus);
    m_popup = new CalculatorPopup(this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    // Focus given to the widget goes on to the text box.
    setFocusProxy(m_edit);

    connect(m_link, &DbFieldLink::changed, this, &DbCalcEdit::load);
    connect(m_edit, &QLineEdit::editingFinished, this, [this] {
        // Leaving the box (the calculator opening, say) is no reason to store what was not changed.
        if (!m_edit->isModified())
            return;
        // The flag is cleared before committing, so a second editingFinished after Return (the box
        // then losing focus) does not commit the same text again.
        m_edit->setModified(false);
        commitText();
    });
    connect(m_button, &QToolButton::clicked, this, &DbCalcEdit::showCalculator);
    connect(m_popup, &CalculatorPopup::accepted, this, [this](double v) {
        if (m_readOnly)
            return;
        // Fifteen significant digits in 'g' form hide binary noise: a result of
        // 0.30000000000000004 is written as 0.3.
        m_edit->setText(QString::number(v, 'g', 15));
        commitText();
    });
}

void DbCalcEdit::setDataField(PgQuery *query, const QString &field)
{
    m_link->bind(query, field);
}

QVariant DbCalcEdit::value() const
{
    QString text = m_edit->text().trimmed();
    if (text.isEmpty())
        return {};
    // A decimal comma is accepted, so "12,5" reads as 12.5; text that is no number gives null, the
    // same as an empty box.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? QVariant(v) : QVariant();
}

void DbCalcEdit::setValue(const QVariant &value)
{
    m_edit->setText(value.isNull() ? QString() : QString::number(value.toDouble(), 'g', 15));
}

void DbCalcEdit::setReadOnlyState(bool readOnly)
{
    m_readOnly = readOnly;
    m_edit->setReadOnly(readOnly);
}

void DbCalcEdit::load()
{
    // The link's own write fires the query's signals; reloading then would overwrite the box
    // mid-commit, and commitText reloads afterwards anyway.
    if (m_link->isWriting())
        return;
    setValue(m_link->value());
    setReadOnlyState(m_link->isReadOnly());
}

void DbCalcEdit::showCalculator()
{
    const QVariant v = value();
    // An empty or unreadable box opens the calculator with no starting value.
    m_popup->start(v.isNull() ? std::nullopt : std::optional<double>(v.toDouble()));
    m_popup->adjustSize();
    m_popup->move(mapToGlobal(QPoint(0, height())));
    m_popup->show();
}

void DbCalcEdit::commitText()
{
    if (m_readOnly)
        return;
    const QString text = m_edit->text().trimmed();
    const QVariant v = value();
    const auto error = caughtError([&] {
        // Text that is present but no number, such as "12a", throws before anything is written.
        if (!text.isEmpty() && v.isNull())
            throw AppError(QStringLiteral("'%1' nu este un numar").arg(text));
        if (m_link->isBound()) {
            const FieldType type = m_link->fieldType();
            // Integer fields get the value cut toward zero by the qint64 cast: 7.9 stores 7, and
            // -7.9 stores -7.
            if (type == FieldType::Int32 || type == FieldType::Int64)
                m_link->write(v.isNull() ? QVariant() : QVariant(qint64(v.toDouble())));
            else
                m_link->write(v);
        }
        emit valueEdited(v);
    });
    // The reload runs even after an error, so the box goes back to the field's value before the
    // error is shown.
    if (m_link->isBound())
        load();
    if (error)
        ErrorReporter::report(*error);
}
