#pragma once

#include <QObject>
#include <QString>

// Where the layers that open no window (grids, data-bound editors, their models) leave the error
// an operator's action raised, with the text the operator reads. The GUI edge listens here once
// for the whole program (ErrorDisplay), so a control reports the same way whichever form holds it.
class ErrorReporter : public QObject
{
    Q_OBJECT
public:
    static ErrorReporter &instance();
    static void report(const QString &message);

signals:
    void reported(const QString &message);

private:
    ErrorReporter() = default;
};
