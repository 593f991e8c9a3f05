#pragma once

#include "connectionguard.h"
#include "serverlimits.h"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <sys/socket.h>

// The library's servers with the connection loop of ours: each connection is admitted by the
// guard and served under its deadlines.
class PlainGuardedServer : public httplib::Server {
public:
    PlainGuardedServer(std::shared_ptr<ConnectionGuard> guard, ServerLimits times);

private:
    bool process_and_close_socket(socket_t sock) override;

    std::shared_ptr<ConnectionGuard> m_guard;
    ServerLimits m_times;
};

class TlsGuardedServer : public httplib::SSLServer {
public:
    TlsGuardedServer(const std::function<bool(SSL_CTX&)>& setup,
                     std::shared_ptr<ConnectionGuard> guard, ServerLimits times);

private:
    bool process_and_close_socket(socket_t sock) override;

    std::shared_ptr<ConnectionGuard> m_guard;
    ServerLimits m_times;
};

// The numeric host and port of a socket address; empty when it has none.
std::string numericAddress(const sockaddr_storage& address, socklen_t length, int* port);
