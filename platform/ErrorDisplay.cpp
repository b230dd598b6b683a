#include "platform/ErrorDisplay.h"

#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QWidget>

// One receiver for the whole program: a control under two forms that both asked (the picker
// owned by the import screen) is then connected once, and its error shows once.
ErrorDisplay *ErrorDisplay::instance()
{
    static QPointer<ErrorDisplay> display;
    if (!display)
        display = new ErrorDisplay(QCoreApplication::instance());
    return display;
}

// The signal is found by its name and argument, not by the classes that declare it, so the GUI
// edge needs no knowledge of the grid layer (which lies beside it) and any widget that reports
// this way is served.
void ErrorDisplay::showErrorsOf(QWidget *form)
{
    ErrorDisplay *display = instance();
    const QMetaMethod slot = display->metaObject()->method(display->metaObject()->indexOfSlot("show(QString)"));
    QList<QObject *> objects = form->findChildren<QObject *>();
    objects.prepend(form);
    for (QObject *object : objects) {
        const int index = object->metaObject()->indexOfSignal("errorOccurred(QString)");
        if (index >= 0)
            QObject::connect(object, object->metaObject()->method(index), display, slot, Qt::UniqueConnection);
    }
}

void ErrorDisplay::show(const QString &message)
{
    Dialogs::showError(message);
}
