#pragma once

#include <QApplication>

// The application object. An error that escapes an event handler is shown by the error display
// and the event loop goes on, so no handler's failure ends the program.
class KalvoraApplication : public QApplication
{
    Q_OBJECT
public:
    KalvoraApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
