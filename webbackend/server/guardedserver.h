#pragma once

#include "connectionstage.h"
#include "serverlimits.h"

#include <httplib.h>

#include <functional>
#include <string>

#include <sys/socket.h>

// The library's servers with the connection handling of ours: the stage takes each accepted
// connection to its next request head, and the request is served on a connection thread under
// the guard's deadlines.
class PlainGuardedServer : public httplib::Server {
public:
    PlainGuardedServer(ConnectionStage& stage, ServerLimits times);

private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionStage& m_stage;
    ServerLimits m_times;
};

class TlsGuardedServer : public httplib::SSLServer {
public:
    TlsGuardedServer(const std::function<bool(SSL_CTX&)>& setup, ConnectionStage& stage,
                     ServerLimits times);

private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionStage& m_stage;
    ServerLimits m_times;
};

// The numeric host and port of a socket address; empty when it has none.
std::string numericAddress(const sockaddr_storage& address, socklen_t length, int* port);
