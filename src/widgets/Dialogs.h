#pragma once

#include "ShortText.h"

#include <QString>
#include <QStringList>
#include <functional>

class QDialog;

// Every message box and every modal showing goes through here. Tests replace the handler, so
// that they record what an operator would see and a modal window never waits for a person.
class Dialogs
{
public:
    struct Handler
    {
        // An error: stop icon, one OK button, captioned with the application title.
        std::function<void(const QString &title, const QString &text)> error;
        // A plain message: no icon, one OK button, captioned with the application title.
        std::function<void(const QString &title, const QString &text)> message;
        // A plain message with a button for each choice; returns the index of the one clicked,
        // -1 when the box was closed without one.
        std::function<int(const QString &title, const QString &text, const QStringList &choices)> choice;
        // Shows a dialog modally and returns its result.
        std::function<int(QDialog &dialog)> execModal;
    };

    // Longer texts are cut to this many characters before they are shown.
    static constexpr qsizetype readableLength = ShortText::readableLength;

    // The error display: the message, cut to a readable length, with a full stop appended when
    // its last character sorts after "." (a letter or a digit does; ".", "!" or ")" does not).
    static void showError(const QString &text);
    // A plain message, cut to a readable length.
    static void showMessage(const QString &text);
    // A plain message, cut to a readable length, that offers the operator a next step: returns the
    // index of the choice clicked, -1 when the box was closed without one.
    static int showChoice(const QString &text, const QStringList &choices);
    static int execModal(QDialog &dialog);

    static QString withFullStop(const QString &text);
    // The text itself when it has at most readableLength characters; otherwise its first
    // readableLength characters and a note of how long it was. A message can quote a whole
    // answer of a server, and a box of megabytes cannot be read and may take minutes to lay out.
    static QString shortened(const QString &text);

    static void setHandler(const Handler &handler);
    static void resetHandler();
    // The handler of the program: real message boxes and modal showings.
    static Handler standardHandler();
};
