#pragma once

#include "platform/AppError.h"
#include "platform/db/PgConnection.h"

#include <QString>

// Keeps two fetches or bulk imports of one company from running at the same time, whether a
// workstation's screen or the unattended sync started them: a session-level advisory lock in the
// company's database, held while this object lives. The session is held with it, because the
// company connection otherwise lets an idle session go after a few seconds, and the lock with it.
class CompanyWorkLock
{
public:
    // The lock's key in the company's database, the same for every workstation and the sync:
    // "wKalvora" in ASCII.
    static constexpr qint64 key = 0x774B616C766F7261;

    // Raised when another session holds the lock; nothing was done then.
    class Busy : public AppError
    {
    public:
        Busy() : AppError(message()) {}
        static QString message();
    };

    // Takes the lock on the connection's session; throws Busy when another session has it, or
    // the database's error when it cannot be asked.
    explicit CompanyWorkLock(PgConnection &conKyv);
    ~CompanyWorkLock();
    CompanyWorkLock(const CompanyWorkLock &) = delete;
    CompanyWorkLock &operator=(const CompanyWorkLock &) = delete;

private:
    PgConnection &m_connection;
    PgConnection::Hold m_hold;
};
