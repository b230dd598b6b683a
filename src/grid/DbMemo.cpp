/*
 * A plain-text editor bound through DbFieldLink. load copies the field's text in and sets the
 * read-only state. Every textChanged outside a load writes the whole text back, with empty text
 * stored as null. m_loading marks loads, so the textChanged that setPlainText fires is not written
 * back.
 */
#include "DbMemo.h"

#include "CaughtError.h"
#include "ErrorReporter.h"
#include "DbFieldLink.h"

#include <QScopedValueRollback>

DbMemo::DbMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("dbMemo"));
    m_link = new DbFieldLink(this);
    setVerticalScrollBarShown(false);
    connect(m_link, &DbFieldLink::changed, this, &DbMemo::load);
    connect(this, &QPlainTextEdit::textChanged, this, &DbMemo::userChanged);
    // With the link still unbound, the value is null, so the memo starts empty and read-only.
    load();
}

void DbMemo::setDataField(PgQuery *query, const QString &field)
{
    m_link->bind(query, field);
}

void DbMemo::setVerticalScrollBarShown(bool shown)
{
    setVerticalScrollBarPolicy(shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void DbMemo::load()
{
    if (m_link->isWriting())
        return;
    const QScopedValueRollback guard(m_loading, true);
    const QString text = m_link->value().toString();
    // Comparing first leaves the cursor and undo history alone when the text already matches.
    if (toPlainText() != text)
        setPlainText(text);
    setReadOnly(m_link->isReadOnly());
}

void DbMemo::userChanged()
{
    if (m_loading || isReadOnly() || !m_link->isBound())
        return;
    const QString text = toPlainText();
    // A refused write is reported, and the typed text stays in the memo.
    if (const auto error = caughtError([&] { m_link->write(text.isEmpty() ? QVariant() : QVariant(text)); }))
        ErrorReporter::report(*error);
}
