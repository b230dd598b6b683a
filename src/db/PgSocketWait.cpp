/*
 * Polls the connection's socket once with a timeout: WSAPoll on Windows, poll elsewhere. A missing
 * socket or a poll error reads as Failed.
 */
#include "PgSocketWait.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <poll.h>
#endif

PgSocketWait::Ready PgSocketWait::wait(PGconn *conn, bool forWrite, int ms)
{
    const auto socket = PQsocket(conn);
    if (socket < 0)
        return Ready::Failed;
#ifdef _WIN32
    WSAPOLLFD fd{SOCKET(socket), short(POLLRDNORM | (forWrite ? POLLWRNORM : 0)), 0};
    const int n = WSAPoll(&fd, 1, ms);
    if (n < 0)
        return Ready::Failed;
#else
    pollfd fd{socket, short(POLLIN | (forWrite ? POLLOUT : 0)), 0};
    const int n = poll(&fd, 1, ms);
    if (n < 0)
        return errno == EINTR ? Ready::Nothing : Ready::Failed;
#endif
    return n > 0 ? Ready::Something : Ready::Nothing;
}
