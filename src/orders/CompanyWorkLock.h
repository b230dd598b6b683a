#pragma once

#include "AppError.h"
#include "DbError.h"
#include "PgConnection.h"

#include <QString>

// Keeps two fetches or bulk imports of one company from running at the same time, whether a
// workstation's screen or the unattended sync started them: a session-level advisory lock in the
// company's database, held while this object lives. The lock lives and dies with its session, so
// the session is pinned: the company connection otherwise lets an idle session go after a few
// seconds, and would replace a broken one behind the holder's back, which would then carry on
// without the lock while another worker takes it.
//
// The server lets the lock go by itself when its client vanishes (a network that stops carrying
// bytes): the session asks to be ended after idleLimitSeconds without a statement, and the
// connection's keepalives end it when the client's machine stops answering.
class CompanyWorkLock
{
public:
    // The lock's key in the company's database, the same for every workstation and the sync:
    // "wKalvora" in ASCII.
    static constexpr qint64 key = 0x774B616C766F7261;
    // Longer than any pause of a walk or a fetch between two statements (a page of the order
    // service is awaited 60 s at most).
    static constexpr int idleLimitSeconds = 120;

    // Raised when another session holds the lock; nothing was done then.
    class Busy : public AppError
    {
    public:
        Busy() : AppError(message()) {}
        static QString message();
    };

    // Raised when the lock's session was lost and another worker took the lock meanwhile: the work
    // stops there, what it did before stays done.
    class Lost : public AppError
    {
    public:
        Lost() : AppError(message()) {}
        static QString message();
    };

    // Takes the lock on the connection's session; throws Busy when another session has it, or
    // the database's error when it cannot be asked.
    explicit CompanyWorkLock(PgConnection &conKyv);
    // The same, with the holder's first reads sent after the lock in the same round trip: they
    // see all that the previous holder left, as reads made after the lock would. Their results,
    // in order, go to readResults; a failed read gives the lock back and throws its error. Busy
    // is thrown once the reads have run.
    CompanyWorkLock(PgConnection &conKyv, const std::vector<PgConnection::Read> &reads,
                    std::vector<PgResult> &readResults);
    ~CompanyWorkLock();
    CompanyWorkLock(const CompanyWorkLock &) = delete;
    CompanyWorkLock &operator=(const CompanyWorkLock &) = delete;

    // Before each page or order: when the lock's session was lost, a new session takes the lock
    // again. Throws Lost when another worker has it now, or the lost-connection error when the
    // server cannot be reached. Costs nothing while the session holds.
    void ensureHeld();
    // Runs work that may run twice (a read, the logging of a page) on the lock's session: when that
    // session turns out lost, the lock is taken again on a new one and the work runs once more.
    template <typename Work>
    auto whileHeld(Work &&work)
    {
        for (int attempt = 0;; ++attempt) {
            ensureHeld();
            try {
                return work();
            } catch (const DbError &e) {
                if (!e.connectionLost() || e.stoppedOnRequest() || attempt > 0)
                    throw;
            }
        }
    }

    // Runs the holder's last statement and gives the lock back in the same round trip, once that
    // statement has succeeded; it goes out once, on the lock's session (it may write). Its result
    // is returned. When it fails, the lock is still held and the destructor gives it back.
    PgResult releaseAfter(const PgConnection::Read &last);

    // How often the lock was taken again on a new session.
    int retaken() const { return m_retaken; }

private:
    bool take();
    static bool taken(const PgResult &result);
    void giveBack() noexcept;

    PgConnection &m_connection;
    PgConnection::SessionPin m_pin;
    int m_retaken = 0;
    bool m_held = true;
};
