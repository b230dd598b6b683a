#pragma once

#include <QMetaObject>

// The GUI edge for the errors the layers below report (ErrorReporter): while a display lives,
// each reported error is shown by the error display, in the window the operator is in. The
// program makes one at start-up; a control under two forms, or a second display made by
// mistake, still shows each error once.
class ErrorDisplay
{
public:
    ErrorDisplay();
    ~ErrorDisplay();
    ErrorDisplay(const ErrorDisplay &) = delete;
    ErrorDisplay &operator=(const ErrorDisplay &) = delete;

private:
    // The displays alive; the first connects, the last disconnects.
    static int s_alive;
    static QMetaObject::Connection s_connection;
};
