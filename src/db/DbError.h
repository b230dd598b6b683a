#pragma once

#include "AppError.h"

// A database failure: the server's primary message (or libpq's first line when no server answered),
// and the SQLSTATE when the server sent one. When the session was lost, or a connect of the program's
// failed, the message says so in the operator's words; the technical text went to the log (DbLog.h).
class DbError : public AppError
{
public:
    DbError(const QString &message, const QString &sqlState = QString(), bool connectionLost = false,
            bool stoppedOnRequest = false)
        : AppError(message), m_sqlState(sqlState), m_connectionLost(connectionLost), m_stoppedOnRequest(stoppedOnRequest)
    {
    }

    const QString &sqlState() const noexcept { return m_sqlState; }
    // The server closed the session (a restart, an administrator), the network dropped it, or the
    // server did not answer within the connection's answer bound.
    bool connectionLost() const noexcept { return m_connectionLost; }
    // The statement was stopped because the program asked (PgConnection::setStopCheck,
    // cancelRunning): the caller stops, it does not report a failure of the work.
    bool stoppedOnRequest() const noexcept { return m_stoppedOnRequest; }

private:
    QString m_sqlState;
    bool m_connectionLost = false;
    bool m_stoppedOnRequest = false;
};
