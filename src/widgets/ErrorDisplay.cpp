/*
 * Counts the live ErrorDisplay objects so that the first one connects the reporter's reports to
 * Dialogs::showError and the last one disconnects them.
 */
#include "ErrorDisplay.h"

#include "Dialogs.h"
#include "ErrorReporter.h"

#include <QObject>

int ErrorDisplay::s_alive = 0;
QMetaObject::Connection ErrorDisplay::s_connection;

ErrorDisplay::ErrorDisplay()
{
    if (s_alive++ == 0) {
        ErrorReporter &reporter = ErrorReporter::instance();
        s_connection = QObject::connect(&reporter, &ErrorReporter::reported, &reporter, &Dialogs::showError);
    }
}

ErrorDisplay::~ErrorDisplay()
{
    if (--s_alive == 0)
        QObject::disconnect(s_connection);
}
