/*
 * Sends every message box and modal showing through a single replaceable Handler, kept in a
 * function-local static. The standard handler builds QMessageBox boxes owned by the current
 * window. The public show functions cut the text and add the application title before they call
 * the handler.
 */
#include "Dialogs.h"
#include "ShortText.h"

#include "ApplicationTitle.h"
#include "WindowOwner.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

Dialogs::Handler Dialogs::standardHandler()
{
    Dialogs::Handler h;
    h.error = [](const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, WindowOwner::current());
        box.exec();
    };
    h.message = [](const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, WindowOwner::current());
        box.exec();
    };
    h.choice = [](const QString &title, const QString &text, const QStringList &choices) {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, WindowOwner::current());
        QList<QAbstractButton *> buttons;
        for (const QString &choice : choices)
            buttons << box.addButton(choice, QMessageBox::AcceptRole);
        // Escape and the close button press the last choice, so closing the box gives the last
        // index. With no choices, clickedButton is not in the list and indexOf gives -1.
        if (!buttons.isEmpty())
            box.setEscapeButton(buttons.back());
        box.exec();
        return int(buttons.indexOf(box.clickedButton()));
    };
    h.execModal = [](QDialog &dialog) { return dialog.exec(); };
    return h;
}

namespace {

Dialogs::Handler &handler()
{
    // Built from standardHandler on first use; setHandler and resetHandler assign over it.
    static Dialogs::Handler h = Dialogs::standardHandler();
    return h;
}

} // namespace

QString Dialogs::withFullStop(const QString &text)
{
    // Compares UTF-16 code units: "Gata" becomes "Gata.", while "Gata!" (0x21) and "Gata)" (0x29)
    // sort before '.' (0x2E) and are left as they are.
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
    // The text is cut before the full stop is added, so the stop follows the note of the cut.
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
    // A dialog shared by several windows (the article picker) belongs to the one it is opened
    // from this time, so that it stays above that one and not only above its first owner.
    WindowOwner::set(dialog, WindowOwner::current(&dialog));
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
