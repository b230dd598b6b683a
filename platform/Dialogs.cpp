/*
 * Routes every message box and modal dialog through one replaceable handler, built on first use
 * and kept in a function-local static. The public calls caption each message with the application
 * title and shorten its text first. setHandler swaps the handler for all later calls; resetHandler
 * rebuilds the standard one.
 */
#include "platform/Dialogs.h"
#include "platform/ShortText.h"

#include "platform/ApplicationTitle.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

Dialogs::Handler standardHandler()
{
    Dialogs::Handler h;
    h.error = [](const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    };
    h.message = [](const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    };
    h.choice = [](const QString &title, const QString &text, const QStringList &choices) {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, QApplication::activeWindow());
        QList<QAbstractButton *> buttons;
        for (const QString &choice : choices)
            buttons << box.addButton(choice, QMessageBox::AcceptRole);
        // Escape presses the last button, so dismissing the box picks the last choice.
        if (!buttons.isEmpty())
            box.setEscapeButton(buttons.back());
        box.exec();
        // The result is the clicked button's position in the choices list.
        return int(buttons.indexOf(box.clickedButton()));
    };
    h.execModal = [](QDialog &dialog) { return dialog.exec(); };
    return h;
}

Dialogs::Handler &handler()
{
    static Dialogs::Handler h = standardHandler();
    return h;
}

} // namespace

QString Dialogs::withFullStop(const QString &text)
{
    // Compares the last code unit with '.': 'e' (0x65) gets a stop, while ')' (0x29) or '!' (0x21)
    // does not; empty text stays empty.
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

QString Dialogs::shortened(const QString &text)
{
    return ShortText::of(text, readableLength);
}

void Dialogs::showError(const QString &text)
{
    // Shortened before the stop is added, so the stop follows the shortened text; plain messages
    // and choices get no stop.
    handler().error(ApplicationTitle::current(), withFullStop(shortened(text)));
}

void Dialogs::showMessage(const QString &text)
{
    handler().message(ApplicationTitle::current(), shortened(text));
}

int Dialogs::showChoice(const QString &text, const QStringList &choices)
{
    return handler().choice(ApplicationTitle::current(), shortened(text), choices);
}

int Dialogs::execModal(QDialog &dialog)
{
    return handler().execModal(dialog);
}

void Dialogs::setHandler(const Handler &h)
{
    handler() = h;
}

void Dialogs::resetHandler()
{
    handler() = standardHandler();
}
