#pragma once

#include "platform/AppError.h"

// A database failure: the server's primary message (or libpq's text when no server answered),
// and the SQLSTATE when the server sent one.
class DbError : public AppError
{
public:
    DbError(const QString &message, const QString &sqlState = QString())
        : AppError(message), m_sqlState(sqlState) {}

    const QString &sqlState() const noexcept { return m_sqlState; }

private:
    QString m_sqlState;
};
