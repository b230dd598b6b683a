/*
 * Holds one shared reporter; report emits its reported signal to listeners.
 */
#include "ErrorReporter.h"

ErrorReporter &ErrorReporter::instance()
{
    static ErrorReporter reporter;
    return reporter;
}

void ErrorReporter::report(const QString &message)
{
    emit instance().reported(message);
}
