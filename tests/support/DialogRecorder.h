#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

// Records every message box an operator would see and answers modal windows for the test.
// While it lives, nothing waits for a person.
class DialogRecorder
{
public:
    DialogRecorder();
    ~DialogRecorder();

    QStringList errors;     // texts as shown, full stop rule applied
    QStringList messages;
    QStringList titles;     // captions of every box, errors and messages alike
    // Decides how a modal window ends; by default it is rejected (closed with the close box).
    std::function<int(QDialog &)> onModal;
    // A message that offers choices is recorded with the messages and its choices here; it
    // answers with this index (by default -1: the box closed without a choice).
    QList<QStringList> choices;
    int choiceAnswer = -1;
    int modalCount = 0;
    // When set, a plain message or a choice is also shown in the program's own message box, and
    // this runs once the box is up, in its modal loop; it must close the box (the box closes
    // itself after boxBoundMs all the same). The choice's answer is then the button clicked.
    std::function<void(QWidget &box)> onBox;
    static constexpr int boxBoundMs = 20000;

    void clear();
};
