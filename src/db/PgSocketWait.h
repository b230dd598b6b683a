#pragma once

#include <libpq-fe.h>

// Waits on a session's socket, for the bounded waits of PgConnection.
class PgSocketWait
{
public:
    enum class Ready { Nothing, Something, Failed };
    // Up to ms for something to read (data or the end of the stream), or for room to write when
    // forWrite; 0 looks without waiting.
    static Ready wait(PGconn *conn, bool forWrite, int ms);
};
