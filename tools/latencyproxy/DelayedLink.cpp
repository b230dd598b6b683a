/*
 * Relays one accepted client to a new server socket, holding what each side sends as time-stamped
 * chunks in a queue per direction. take and takeClose queue chunks due at now plus the delay,
 * schedule arms the direction's single-shot timer for the front chunk, and deliver writes every
 * due chunk in order and re-arms. A close chunk ends the link through closeBoth, which emits
 * finished; freeze makes take, takeClose and deliver do nothing until reset.
 */
#include "DelayedLink.h"

#include "SocketReset.h"

#include <algorithm>

DelayedLink::DelayedLink(QTcpSocket *client, const QString &host, quint16 port, int delayMs, QObject *parent)
    : QObject(parent), m_client(client), m_server(new QTcpSocket(this)), m_delayMs(delayMs)
{
    // The link owns both sockets: the server socket was made with this as parent, and the client
    // is adopted here.
    m_client->setParent(this);
    m_clock.start();
    m_up.from = m_client;
    m_up.to = m_server;
    m_down.from = m_server;
    m_down.to = m_client;
    for (QTcpSocket *socket : {m_client, m_server}) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    for (Direction *d : {&m_up, &m_down}) {
        d->timer.setSingleShot(true);
        d->timer.setTimerType(Qt::PreciseTimer);
        connect(&d->timer, &QTimer::timeout, this, [this, d] { deliver(*d); });
    }
    connect(m_client, &QTcpSocket::readyRead, this, [this] { take(m_up, true); });
    connect(m_server, &QTcpSocket::readyRead, this, [this] { take(m_down, false); });
    connect(m_client, &QTcpSocket::disconnected, this, [this] { takeClose(m_up); });
    connect(m_server, &QTcpSocket::disconnected, this, [this] { takeClose(m_down); });
    // A remote close already reaches takeClose through disconnected; other errors, such as a
    // refused connect, close the client after the delay.
    connect(m_server, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            takeClose(m_down);
    });
    // What the client sends before the server's side is connected waits in the queue.
    connect(m_server, &QTcpSocket::connected, this, [this] { deliver(m_up); });
    m_server->connectToHost(host, port);
    // Bytes that arrived before readyRead was connected raise no new signal, so they are taken
    // now.
    if (m_client->bytesAvailable() > 0)
        take(m_up, true);
}

void DelayedLink::freeze()
{
    m_frozen = true;
    m_up.timer.stop();
    m_down.timer.stop();
}

void DelayedLink::reset()
{
    m_up.timer.stop();
    m_down.timer.stop();
    // Signals are cut first so the resets do not call back into take or takeClose.
    m_client->disconnect(this);
    m_server->disconnect(this);
    SocketReset::reset(m_client);
    SocketReset::reset(m_server);
    emit finished();
}

void DelayedLink::take(Direction &d, bool fromClient)
{
    // A frozen path carries nothing; what arrives stays in the socket's buffer, never delivered.
    if (m_frozen)
        return;
    const QByteArray bytes = d.from->readAll();
    if (bytes.isEmpty())
        return;
    // Round trips: the first client bytes count one, since m_serverSpokeLast starts true; a second
    // send before any answer counts nothing; a send after the server's answer counts two.
    if (fromClient) {
        if (m_serverSpokeLast)
            ++m_roundTrips;
        m_serverSpokeLast = false;
    } else {
        m_serverSpokeLast = true;
    }
    // Read at 1000 ms with a 50 ms delay, the chunk is due at 1050; a new delay touches only
    // chunks queued later.
    d.queue.push_back(Chunk{m_clock.elapsed() + m_delayMs, bytes, false});
    schedule(d);
}

void DelayedLink::takeClose(Direction &d)
{
    if (d.closed || m_frozen)
        return;
    d.closed = true;
    // The close carries any unread last bytes so they go out before it.
    d.queue.push_back(Chunk{m_clock.elapsed() + m_delayMs, d.from->readAll(), true});
    schedule(d);
}

void DelayedLink::schedule(Direction &d)
{
    if (d.queue.empty() || d.timer.isActive())
        return;
    // One timer per direction, for the front chunk only: a later chunk with an earlier due time,
    // after the delay was lowered, still waits behind it. An overdue front gives zero.
    d.timer.start(int(std::max<qint64>(0, d.queue.front().due - m_clock.elapsed())));
}

void DelayedLink::deliver(Direction &d)
{
    if (m_frozen)
        return;
    // While the server is still looking up or connecting, nothing is sent; connected calls deliver
    // again. Unconnected passes so a close can still end the link after a failed connect.
    if (d.to == m_server && m_server->state() != QAbstractSocket::ConnectedState
        && m_server->state() != QAbstractSocket::UnconnectedState)
        return;   // still connecting: sent once connected
    const qint64 now = m_clock.elapsed();
    while (!d.queue.empty() && d.queue.front().due <= now) {
        Chunk chunk = std::move(d.queue.front());
        d.queue.pop_front();
        // Bytes for a side that is not connected are dropped.
        if (!chunk.bytes.isEmpty() && d.to->state() == QAbstractSocket::ConnectedState)
            d.to->write(chunk.bytes);
        if (chunk.close) {
            closeBoth(d);
            return;
        }
    }
    schedule(d);
}

// One side closed and its close has been passed on after its last bytes; the other side's bytes
// no longer matter. The link ends once the bytes written to the open side have gone out.
void DelayedLink::closeBoth(Direction &d)
{
    m_up.timer.stop();
    m_down.timer.stop();
    m_client->disconnect(this);
    m_server->disconnect(this);
    // Data still unread from the closed side is discarded.
    d.from->abort();
    if (d.to->state() == QAbstractSocket::UnconnectedState) {
        emit finished();
        return;
    }
    // finished waits for disconnected, which comes once the bytes already written have gone out.
    connect(d.to, &QTcpSocket::disconnected, this, &DelayedLink::finished);
    d.to->disconnectFromHost();
}
