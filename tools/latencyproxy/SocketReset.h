#pragma once

class QTcpSocket;

// Closes a socket with a reset (RST) instead of an orderly close: the peer's next read or write
// fails at once, as on a connection that a network device or a restarted path has forgotten.
class SocketReset
{
public:
    static void reset(QTcpSocket *socket);
};
