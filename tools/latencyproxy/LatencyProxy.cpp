/*
 * Accepts loopback clients and makes each a child DelayedLink, or holds it when frozen or in a
 * blackhole. Live links are found as direct children, so an ending link moves its trips into
 * m_endedTrips and leaves the child list before its deletion. freeze, thaw and abortLinks act on
 * those children and the held clients.
 */
#include "LatencyProxy.h"

#include "DelayedLink.h"
#include "SocketReset.h"

#include <QHostAddress>

LatencyProxy::LatencyProxy(const QString &host, quint16 port, int delayMs, QObject *parent)
    : QObject(parent), m_host(host), m_targetPort(port), m_delayMs(delayMs)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LatencyProxy::accept);
}

bool LatencyProxy::listen(quint16 port)
{
    // Only this machine: the proxy carries the test cluster's traffic and nothing else.
    return m_server.listen(QHostAddress::LocalHost, port);
}

void LatencyProxy::setDelay(int delayMs)
{
    m_delayMs = delayMs;
    // Open links take the new delay for chunks they queue from now on.
    for (DelayedLink *link : findChildren<DelayedLink *>(Qt::FindDirectChildrenOnly))
        link->setDelay(delayMs);
}

qint64 LatencyProxy::roundTrips() const
{
    // Ended links' trips plus each live link's count.
    qint64 trips = m_endedTrips;
    for (const DelayedLink *link : findChildren<DelayedLink *>(Qt::FindDirectChildrenOnly))
        trips += link->roundTrips();
    return trips;
}

void LatencyProxy::reset()
{
    m_endedTrips = 0;
    m_connections = 0;
    for (DelayedLink *link : findChildren<DelayedLink *>(Qt::FindDirectChildrenOnly))
        link->resetRoundTrips();
}

void LatencyProxy::freeze()
{
    m_frozen = true;
    for (DelayedLink *link : findChildren<DelayedLink *>(Qt::FindDirectChildrenOnly))
        link->freeze();
}

void LatencyProxy::thaw()
{
    m_frozen = false;
    for (DelayedLink *link : findChildren<DelayedLink *>(Qt::FindDirectChildrenOnly))
        if (link->frozen())
            link->reset();
    // A blackhole's clients wait on; the ones that came while frozen met the dead path.
    if (!m_blackhole)
        resetHeld();
}

void LatencyProxy::abortLinks()
{
    for (DelayedLink *link : findChildren<DelayedLink *>(Qt::FindDirectChildrenOnly))
        link->reset();
    // Held clients are reset too, as they are not links.
    resetHeld();
}

void LatencyProxy::setBlackhole(bool on)
{
    m_blackhole = on;
}

void LatencyProxy::accept()
{
    // Each signal drains every pending connection.
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        // Held connections count as well.
        ++m_connections;
        if (m_frozen || m_blackhole) {
            hold(client);
            continue;
        }
        auto *link = new DelayedLink(client, m_host, m_targetPort, m_delayMs, this);
        connect(link, &DelayedLink::finished, this, [this, link] {
            // Moving the trips before zeroing keeps roundTrips from counting them twice; dropping
            // the parent takes the link out of findChildren before deleteLater runs.
            m_endedTrips += link->roundTrips();
            link->resetRoundTrips();
            link->setParent(nullptr);
            link->deleteLater();
        });
    }
}

// The client is accepted and gets nothing back; its bytes are read and dropped. It goes when the
// client gives up, or with a reset.
void LatencyProxy::hold(QTcpSocket *client)
{
    // Drops entries whose socket was deleted after its client disconnected.
    m_held.removeAll(QPointer<QTcpSocket>());
    client->setParent(this);
    // Reading and dropping keeps the socket's buffer from growing.
    connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    m_held.append(client);
}

void LatencyProxy::resetHeld()
{
    for (const QPointer<QTcpSocket> &client : std::as_const(m_held)) {
        if (client) {
            // Its handlers go first so the reset runs none of those set in hold.
            client->disconnect();
            SocketReset::reset(client);
            client->deleteLater();
        }
    }
    m_held.clear();
}
