#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

class DelayedLink;

// Listens on 127.0.0.1 and forwards each connection to one server, every byte delayed by a
// set time each way (a round trip costs twice the delay). Keeps the round trips and the
// connections it saw, for benchmarks that report them per action.
//
// For fault tests it also plays a network that fails: a path that freezes (nothing gets through,
// not even a close) and comes back with its old connections dead, connections reset at once, and
// a server that cannot be reached (the connect hangs).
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

    // Every link, open or opened from now on, stops carrying bytes and closes either way.
    void freeze();
    // The frozen links are reset on both sides; new connections are forwarded again.
    void thaw();
    // Every open link is reset on both sides at once.
    void abortLinks();
    // While on, new connections are accepted and then left alone: nothing reaches the server.
    void setBlackhole(bool on);

private:
    void accept();
    void hold(QTcpSocket *client);
    void resetHeld();

    QTcpServer m_server;
    QString m_host;
    quint16 m_targetPort;
    int m_delayMs;
    qint64 m_connections = 0;
    qint64 m_endedTrips = 0;   // of the links that have ended
    bool m_frozen = false;
    bool m_blackhole = false;
    // Clients accepted while frozen or in a blackhole, connected to nothing.
    QList<QPointer<QTcpSocket>> m_held;
};
