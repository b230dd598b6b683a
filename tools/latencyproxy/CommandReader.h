#pragma once

#include <QByteArray>
#include <QThread>

// Reads standard input a line at a time on a thread of its own and hands each line to the
// receiver's thread: a blocking read works on every platform, where a socket notifier on the
// input would not (Windows watches sockets only).
class CommandReader : public QThread
{
    Q_OBJECT
public:
    using QThread::QThread;

signals:
    void lineRead(const QByteArray &line);
    void inputClosed();

protected:
    void run() override;
};
