#include "SocketReset.h"

#include <QTcpSocket>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

void SocketReset::reset(QTcpSocket *socket)
{
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor != -1) {
        // A linger time of zero makes the close send RST and drop what is still unsent.
        linger off{};
        off.l_onoff = 1;
        off.l_linger = 0;
#ifdef _WIN32
        ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&off), sizeof off);
#else
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &off, sizeof off);
#endif
    }
    socket->abort();
}
