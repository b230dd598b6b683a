#pragma once

#include "Fault.h"
#include "OrderBook.h"
#include "RequestLog.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPointer>

#include <limits>

class QTcpSocket;

// Answers getOrders posted to any path with pages of its order book; /_admin/* lets tests
// replace, change and cancel the orders, plan faults and read what was asked.
//
// Answers are written to the socket directly rather than through a responder: a responder
// refers to the request, which is gone by the time a delayed answer is due.
class OrderService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    OrderService(const QByteArray &token, RequestLog &log, QObject *parent = nullptr);

    OrderBook &orders() { return m_orders; }
    void setFaults(const QList<Fault> &faults) { m_faults = faults; }
    // From this time on (Unix seconds), the orders' later changes are made whether served or not.
    void setLaterChangesDue(qint64 due) { m_laterChangesDue = due; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Answer
    {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        bool chunked = false;
        int trickleBytes = 0; // 0: the body at once
        int trickleMs = 0;
    };

    void handleAdmin(const QHttpServerRequest &request, QTcpSocket *socket);
    void handleOrders(const QHttpServerRequest &request, QTcpSocket *socket);
    QJsonObject getOrders(const QHttpServerRequest &request);
    Fault faultFor(int page) const;
    static void deliver(QTcpSocket *socket, const Answer &answer, bool drop);
    static QByteArray chunk(const QByteArray &data);
    static Answer json(const QByteArray &body, int status = 200);

    QByteArray m_token;
    RequestLog &m_log;
    OrderBook m_orders;
    QList<Fault> m_faults;
    int m_pageCount = 0;
    qint64 m_laterChangesDue = std::numeric_limits<qint64>::max();
};
