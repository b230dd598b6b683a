#pragma once

#include <QProcess>
#include <QString>

// Runs wk-latencyproxy for a benchmark or a test: starts it in front of one server, reads the
// port it listens on, and asks it for the round trips and connections it has seen. Each command
// returns once the proxy has said it took effect.
class LatencyProxyProcess
{
public:
    // program: the wk-latencyproxy executable. Throws std::runtime_error when it does not start.
    LatencyProxyProcess(const QString &program, const QString &host, int port, int delayMs);
    ~LatencyProxyProcess();
    LatencyProxyProcess(const LatencyProxyProcess &) = delete;
    LatencyProxyProcess &operator=(const LatencyProxyProcess &) = delete;

    int port() const { return m_port; }
    void setDelay(int delayMs);   // one way
    void reset();
    struct Stats
    {
        qint64 roundTrips = 0;
        qint64 connections = 0;
    };
    Stats stats();

    // The network failing under the sessions that go through the proxy (see wk-latencyproxy).
    void freeze();
    void thaw();
    void abortLinks();
    void setBlackhole(bool on);

    // libpq's password file names the server's port, and a session through the proxy names the
    // proxy's: callers pass the password themselves, taken from the server's line of that file.
    static QString passwordFromPassFile(const QString &passFile, int serverPort, const QString &user);

private:
    QByteArray ask(const QByteArray &command);
    void command(const QByteArray &line);

    QProcess m_process;
    int m_port = 0;
};
