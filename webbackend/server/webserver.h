#pragma once

#include "httprouter.h"
#include "serverlimits.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib
class RequestContext;
class ConnectionGuard;
class ConnectionStage;

// Sees every routed request before its endpoint runs; throws HttpError to refuse it.
class RequestInterceptor {
public:
    virtual ~RequestInterceptor() = default;
    virtual void intercept(RequestContext& request, const Endpoint& endpoint) = 0;
};

struct ListenerSettings {
    std::string address;
    std::uint16_t port = 0; // 0 takes any free port
    bool ipv4Only = true;
    bool tls = false;
    std::string certificateFile;
    std::string privateKeyFile;
};

// One HTTP or HTTPS server: its listening socket, the router's endpoints, the interceptor and
// the error answers clients see.
class WebServer {
public:
    explicit WebServer(std::shared_ptr<HttpRouter> router, ServerLimits limits = {});
    ~WebServer();

    // Creates the server and binds its socket; false with the start-up text in error.
    bool open(const ListenerSettings& settings, std::string* error);
    void setInterceptor(std::shared_ptr<RequestInterceptor> interceptor);
    int port() const { return m_port; }
    // The accept loop; returns once stop() is called.
    void run();
    void stop();
    bool isRunning() const;
    // Requests queued for or served on a connection thread.
    std::size_t activeConnections() const;
    // Connections in their handshake or waiting for a request's head.
    std::size_t waitingConnections() const;
    // Connections closed because their events could not be watched.
    std::size_t unregisteredConnections() const;

    // "server=", "code=", "description=", "message=" lines of an error answer.
    static std::string errorBody(int status, const std::string& message);
    static std::string serverName();
    static const char* statusText(int status);

private:
    void _install();
    bool _dispatch(const httplib::Request& request, httplib::Response& response,
                   const void* reader);
    void _answerError(const httplib::Request& request, httplib::Response& response, int status,
                      const std::string& message);

    std::shared_ptr<HttpRouter> m_router;
    ServerLimits m_limits;
    std::shared_ptr<RequestInterceptor> m_interceptor;
    std::shared_ptr<ConnectionGuard> m_guard;
    std::unique_ptr<httplib::Server> m_server;
    // Gone before the server whose requests it hands on.
    std::unique_ptr<ConnectionStage> m_stage;
    int m_port = -1;
};
