#pragma once

#include <QString>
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
        // Shows a dialog modally and returns its result.
        std::function<int(QDialog &dialog)> execModal;
    };

    // The error display: the message with a full stop appended when its last character sorts
    // after "." (a letter or a digit does; ".", "!" or ")" does not).
    static void showError(const QString &text);
    static void showMessage(const QString &text);
    static int execModal(QDialog &dialog);

    static QString withFullStop(const QString &text);

    static void setHandler(const Handler &handler);
    static void resetHandler();
};
