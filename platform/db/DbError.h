#pragma once

#include "platform/AppError.h"

// A database failure: the server's primary message (or libpq's first line when no server
// answered), and the SQLSTATE when the server sent one. When the session itself was lost the
// message says so in the operator's words; the technical text went to the log (DbLog.h).
class DbError : public AppError
{
public:
    DbError(const QString &message, const QString &sqlState = QString(), bool connectionLost = false)
        : AppError(message), m_sqlState(sqlState), m_connectionLost(connectionLost) {}

    const QString &sqlState() const noexcept { return m_sqlState; }
    // The server closed the session (a restart, an administrator) or the network dropped it.
    bool connectionLost() const noexcept { return m_connectionLost; }

private:
    QString m_sqlState;
    bool m_connectionLost = false;
};
