#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <deque>

// One client connection and its connection to the server. What either side sends reaches the
// other after the set delay, in order; a close reaches the other side after the bytes before it.
// A frozen link is a network path that stopped carrying anything: no byte and no close gets
// through either way until the link is reset.
//
// A round trip is counted when the client sends after the server has answered (or for its first
// bytes): everything the client sends without waiting for an answer travels in one trip, so
// statements sent together in a pipeline count once and each connect counts its handshakes.
class DelayedLink : public QObject
{
    Q_OBJECT
public:
    DelayedLink(QTcpSocket *client, const QString &host, quint16 port, int delayMs, QObject *parent = nullptr);

    qint64 roundTrips() const { return m_roundTrips; }
    void resetRoundTrips() { m_roundTrips = 0; }
    void setDelay(int delayMs) { m_delayMs = delayMs; }
    void freeze();
    bool frozen() const { return m_frozen; }
    // Both sides get a reset (RST), as when a path comes back and finds the old connections dead.
    void reset();

signals:
    void finished();

private:
    struct Chunk
    {
        qint64 due = 0;
        QByteArray bytes;
        bool close = false;
    };
    struct Direction
    {
        QTcpSocket *from = nullptr;
        QTcpSocket *to = nullptr;
        std::deque<Chunk> queue;
        QTimer timer;
        bool closed = false;
    };

    void take(Direction &d, bool fromClient);
    void takeClose(Direction &d);
    void deliver(Direction &d);
    void schedule(Direction &d);
    void closeBoth(Direction &d);

    QTcpSocket *m_client;
    QTcpSocket *m_server;
    int m_delayMs;
    QElapsedTimer m_clock;
    Direction m_up;     // client to server
    Direction m_down;   // server to client
    bool m_serverSpokeLast = true;
    bool m_frozen = false;
    qint64 m_roundTrips = 0;
};
