#include "DialogRecorder.h"

#include "platform/Dialogs.h"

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
    };
    h.choice = [this](const QString &title, const QString &text, const QStringList &offered) {
        titles << title;
        messages << text;
        choices << offered;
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
