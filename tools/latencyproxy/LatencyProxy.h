#pragma once

#include <QObject>
#include <QString>
#include <QTcpServer>

class DelayedLink;

// Listens on 127.0.0.1 and forwards each connection to one server, every byte delayed by a
// set time each way (a round trip costs twice the delay). Keeps the round trips and the
// connections it saw, for benchmarks that report them per action.
class LatencyProxy : public QObject
{
    Q_OBJECT
public:
    LatencyProxy(const QString &host, quint16 port, int delayMs, QObject *parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    void setDelay(int delayMs);
    qint64 roundTrips() const;
    qint64 connections() const { return m_connections; }
    void reset();

private:
    void accept();

    QTcpServer m_server;
    QString m_host;
    quint16 m_targetPort;
    int m_delayMs;
    qint64 m_connections = 0;
    qint64 m_endedTrips = 0;   // of the links that have ended
};
