/*
 * Installs a Dialogs handler for the recorder's lifetime that records titles and texts, answers
 * choices with choiceAnswer and modal windows through onModal, and, when onBox is set, shows the
 * real box and hands it to onBox from inside its modal loop.
 */
#include "DialogRecorder.h"

#include "Dialogs.h"

#include <QApplication>
#include <QTimer>

namespace {

// Hands the box to `onBox` from inside its modal loop, where it shows.
void whenBoxShows(const std::function<void(QWidget &box)> &onBox)
{
    // A zero-delay timer only fires once the event loop runs again, which here is the box's own
    // modal loop, so activeModalWidget is then the box.
    QTimer::singleShot(0, qApp, [onBox] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box)
            return;
        // With the box as its context, this timer cannot fire after the box is destroyed; a box
        // still up after boxBoundMs is closed.
        QTimer::singleShot(DialogRecorder::boxBoundMs, box, [box] { box->close(); });
        onBox(*box);
    });
}

} // namespace

DialogRecorder::DialogRecorder()
{
    Dialogs::Handler h;
    h.error = [this](const QString &title, const QString &text) {
        titles << title;
        errors << text;
    };
    h.message = [this](const QString &title, const QString &text) {
        titles << title;
        messages << text;
        if (onBox) {
            whenBoxShows(onBox);
            Dialogs::standardHandler().message(title, text);
        }
    };
    h.choice = [this](const QString &title, const QString &text, const QStringList &offered) {
        titles << title;
        messages << text;
        choices << offered;
        if (onBox) {
            whenBoxShows(onBox);
            return Dialogs::standardHandler().choice(title, text, offered);
        }
        return choiceAnswer;
    };
    h.execModal = [this](QDialog &dialog) {
        ++modalCount;
        if (onModal)
            return onModal(dialog);
        return int(QDialog::Rejected);
    };
    Dialogs::setHandler(h);
}

DialogRecorder::~DialogRecorder()
{
    Dialogs::resetHandler();
}

void DialogRecorder::clear()
{
    errors.clear();
    messages.clear();
    titles.clear();
    choices.clear();
    modalCount = 0;
}
