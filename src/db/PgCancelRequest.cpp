/*
 * Sends a cancel from a thread that owns its libpq cancel handle and sets a shared flag when
 * PQcancel returns; waitFinished polls that flag every 5 ms until its deadline.
 */
#include "PgCancelRequest.h"

#include "DbLog.h"

#include <QDeadlineTimer>
#include <QThread>

bool PgCancelRequest::send(PGconn *conn, const QString &connectionName)
{
    PGcancel *cancel = PQgetCancel(conn);
    if (!cancel)
        return false;
    // The flag is shared with the thread, so clear() or a later send() leaves a running thread its
    // own copy to set.
    auto done = std::make_shared<std::atomic<bool>>(false);
    QThread *thread = QThread::create([cancel, done, connectionName] {
        char error[256] = {};
        if (PQcancel(cancel, error, int(sizeof error)))
            qCInfo(lcDb).noquote() << connectionName << "cancel request finished";
        else
            qCWarning(lcDb).noquote() << connectionName << "cancel request failed:" << QString::fromUtf8(error).trimmed();
        PQfreeCancel(cancel);
        done->store(true);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    m_done = std::move(done);
    m_sentAt.start();
    return true;
}

bool PgCancelRequest::waitFinished(int ms) const
{
    const QDeadlineTimer deadline(ms);
    while (!finished()) {
        if (!m_done || deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}
