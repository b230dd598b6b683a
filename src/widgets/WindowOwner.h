#pragma once

class QWidget;

// Which window another window belongs to for the window system: the owner it stays above when
// the owner is clicked, whose taskbar button it shares, and whose chain of owners ends at the main
// window. On X11 this is WM_TRANSIENT_FOR, on Windows the owner window; Qt derives both from the
// native window's transient parent.
class WindowOwner
{
public:
    // Names owner's window as the owner of window, a window of its own about to show. Qt takes a
    // window's owner from its parent only when its native window is made, and only when the
    // parent had one by then; here both are made at once, so the order in which windows were
    // created or first shown does not matter. Nothing changes while owner is hidden.
    static void set(QWidget &window, const QWidget *owner);

    // The window the operator works in, which a message box or a modal dialog opened now
    // belongs to: the modal window on top, else the active window, else the main window while it
    // shows (an action that ends while the operator is in another program). Never `except`.
    static QWidget *current(const QWidget *except = nullptr);

    // The window that owns the rest and names no owner itself.
    static void setMainWindow(QWidget *window);
};
