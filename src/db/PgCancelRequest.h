#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <memory>

#include <QElapsedTimer>
#include <QString>

// Asks the server to cancel the statement a session is running. libpq sends the request on a
// connection of its own and then waits, without a limit, for the server to close it; on a path
// that carries nothing that wait never ends. So each request goes out on a thread of its own,
// with a cancel handle of its own, and the session's wait goes on with its own bounds.
class PgCancelRequest
{
public:
    // Sends the request for what conn runs now; false when libpq could not make one.
    bool send(PGconn *conn, const QString &connectionName);
    bool sent() const { return m_done != nullptr; }
    qint64 sinceSent() const { return m_sentAt.elapsed(); }
    // Whether the server took the request (it has been delivered to the session).
    bool finished() const { return m_done && m_done->load(); }
    // Up to ms for the server to take it.
    bool waitFinished(int ms) const;
    void clear() { m_done.reset(); }

private:
    std::shared_ptr<std::atomic<bool>> m_done;
    QElapsedTimer m_sentAt;
};
