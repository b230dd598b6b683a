/*
 * Keeps the main window in a function-local QPointer, which turns null when that window is
 * destroyed, as the last choice of current(); set() ties a window's native handle to its owner's.
 */
#include "WindowOwner.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

QPointer<QWidget> &mainWindow()
{
    static QPointer<QWidget> window;
    return window;
}

} // namespace

void WindowOwner::set(QWidget &window, const QWidget *owner)
{
    if (!window.isWindow() || !owner)
        return;
    QWidget *ownerWindow = owner->window();
    // A window cannot be its own transient parent; a hidden owner is left alone.
    if (ownerWindow == &window || !ownerWindow->isVisible())
        return;
    // winId() creates the native windows, so both windowHandle() calls return a handle.
    window.winId();
    ownerWindow->winId();
    window.windowHandle()->setTransientParent(ownerWindow->windowHandle());
}

QWidget *WindowOwner::current(const QWidget *except)
{
    // Order of preference: the modal window on top, the active window, then the main window.
    for (QWidget *candidate : {QApplication::activeModalWidget(), QApplication::activeWindow(),
                               static_cast<QWidget *>(mainWindow())}) {
        if (candidate && candidate != except && candidate->isVisible())
            return candidate->window();
    }
    return nullptr;
}

void WindowOwner::setMainWindow(QWidget *window)
{
    mainWindow() = window;
}
