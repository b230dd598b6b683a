#include "LatencyProxy.h"

#include "DelayedLink.h"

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
    for (DelayedLink *link : findChildren<DelayedLink *>(Qt::FindDirectChildrenOnly))
        link->setDelay(delayMs);
}

qint64 LatencyProxy::roundTrips() const
{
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

void LatencyProxy::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        ++m_connections;
        auto *link = new DelayedLink(client, m_host, m_targetPort, m_delayMs, this);
        connect(link, &DelayedLink::finished, this, [this, link] {
            m_endedTrips += link->roundTrips();
            link->resetRoundTrips();
            link->setParent(nullptr);
            link->deleteLater();
        });
    }
}
