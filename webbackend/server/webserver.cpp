/*
 * Puts an HTTP or HTTPS listener in front of a router: open() builds the server, wires the
 * library's callbacks and binds, run() accepts until stop(), and accepted sockets go through
 * StageEntry to the connection stage. A request reaches _dispatch() from the pre-routing hook for
 * GET or from the catch-all route for POST, then passes the interceptor and its endpoint. Refusals
 * travel as exceptions to the exception handler, which turns them into a text answer. A
 * "Connection: close" header on the answer is the shared signal that makes the logger callback
 * drain the input and shut the read side.
 */
#include "webserver.h"

#include "answerbuffer.h"
#include "connectionguard.h"
#include "connectionstage.h"
#include "guardedserver.h"
#include "httperror.h"
#include "logger.h"
#include "requestcontext.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The header _dispatch() and _answerError() set and the logger callback tests; both sides must use
// the same name or the drain is skipped.
const char* const closeMarker = "Connection";
constexpr int listenBacklog = 1024;

// Closing with unread input resets the connection, and a client still sending a refused body
// then sees the reset instead of the answer: take in what it still sends, within bounds.
void drainInput(int fd)
{
    constexpr std::size_t drainLimit = 4 * 1024 * 1024;
    constexpr int quietMs = 200;
    // Checked before each poll, so a slow sender can hold the thread for the two seconds plus one
    // last quiet wait, about 2.2 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char buffer[16384];
    std::size_t drained = 0;
    while (drained < drainLimit && std::chrono::steady_clock::now() < deadline) {
        pollfd input{fd, POLLIN, 0};
        // 200 ms of silence or a poll error ends the drain early, so a client that has nothing
        // more to send costs little.
        if (::poll(&input, 1, quietMs) <= 0)
            return;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            return;
        drained += std::size_t(got);
    }
}

// The connection thread then closes the connection; what the client sent after the request is
// never parsed, whether TLS or our stream holds it already.
void closeAfterAnswer()
{
    // There is no ticket when the calling thread serves no guarded connection; -1 then stands for
    // no socket and nothing is closed.
    ConnectionGuard::Ticket* ticket = ConnectionGuard::current();
    const int fd = ticket ? ticket->socket() : -1;
    if (fd < 0)
        return;
    ticket->closeAfterAnswer();
    drainInput(fd);
    ::shutdown(fd, SHUT_RD);
}

// The library reports a failed bind only as a result without a cause, so this repeats the steps on
// a socket of its own to read errno. It must run right after the failure, with the same address,
// port and family.
std::string bindFailure(const std::string& address, std::uint16_t port, int family)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(address.c_str(), service.c_str(), &hints, &result) != 0)
        return "[oatpp::network::tcp::server::ConnectionProvider::instantiateServer()]: Error. "
               "Call to getaddrinfo() failed.";
    std::string reason = "unknown error";
    for (addrinfo* entry = result; entry; entry = entry->ai_next) {
        const int fd = ::socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
        if (fd < 0) {
            // With several addresses the last failure wins; an entry that binds leaves the earlier
            // reason in place.
            reason = std::strerror(errno);
            continue;
        }
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, entry->ai_addr, entry->ai_addrlen) != 0 || ::listen(fd, 1) != 0)
            reason = std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(result);
    return "[oatpp::network::tcp::server::ConnectionProvider::instantiateServer()]: Error. "
           "Couldn't bind " +
           reason;
}

// The accept loop hands each socket straight to the stage, and never waits.
class StageEntry : public httplib::TaskQueue {
public:
    explicit StageEntry(ConnectionStage& stage)
        : m_stage(stage)
    {}
    // Runs the task on the accepting thread itself, so anything slow in it would hold up further
    // accepts.
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override { m_stage.closeAll(); }

private:
    ConnectionStage& m_stage;
};

} // namespace

// Reads up to three comma-separated millisecond counts, in the order of the fields array.
// "5000,,100" sets requestTimeout to 5000 ms, leaves idleTimeout at its default because the middle
// part is empty, and sets threadLinger to 100 ms.
ServerLimits ServerLimits::fromEnvironment()
{
    ServerLimits limits;
    const char* text = std::getenv("VT_WEB_SERVER_TIMES");
    if (!text)
        return limits;
    std::chrono::milliseconds* fields[] = {&limits.requestTimeout, &limits.idleTimeout,
                                           &limits.threadLinger};
    std::size_t field = 0;
    for (const char* part = text; *part && field < std::size(fields); ++field) {
        char* end = nullptr;
        const long value = std::strtol(part, &end, 10);
        // A bad value keeps its default rather than making a wait unbounded.
        if (end != part && value > 0)
            *fields[field] = std::chrono::milliseconds(value);
        // Steps over one comma. If something else follows the number, part stays at end and the
        // loop breaks: "5000x,200" sets only the first field.
        part = *end == ',' ? end + 1 : end;
        if (end == part && *part != ',')
            break;
    }
    return limits;
}

// The stage is built from m_guard, which works because m_guard is declared before m_stage in the
// class; the order of declaration counts here, not the order of this list.
WebServer::WebServer(std::shared_ptr<HttpRouter> router, ServerLimits limits)
    : m_router(std::move(router))
    , m_limits(limits)
    , m_guard(std::make_shared<ConnectionGuard>(limits.maxPerAddress))
    , m_stage(std::make_unique<ConnectionStage>(m_guard, limits))
{}

// Waits because run() usually sits on another thread and still uses the server and the stage;
// destroying them before the loop has ended would leave it with dangling references.
WebServer::~WebServer()
{
    stop();
    // The accept loop ends on the thread that runs it, and hands the stage its last sockets.
    while (isRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string WebServer::serverName()
{
    return std::string("cpp-httplib/") + CPPHTTPLIB_VERSION;
}

const char* WebServer::statusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // Codes without a text of their own take that of their class: 418 gives "Bad Request", 502
        // "Internal Server Error", and 302 an empty text.
        return status >= 500 ? "Internal Server Error" : status >= 400 ? "Bad Request" : "";
    }
}

// For status 404 and message "x" the lines after the server name are "code=404", "description=Not
// Found" and "message=x".
std::string WebServer::errorBody(int status, const std::string& message)
{
    return "server=" + serverName() + "\ncode=" + std::to_string(status) +
           "\ndescription=" + statusText(status) + "\nmessage=" + message + "\n";
}

// On each failure m_server is reset, so run() and stop() do nothing afterwards and isRunning()
// stays false.
bool WebServer::open(const ListenerSettings& settings, std::string* error)
{
    if (settings.tls) {
        std::string tlsError;
        m_server = std::make_unique<TlsGuardedServer>(
            [&](SSL_CTX& context) {
                // The certificate is loaded before the key, since the key check below compares the
                // key with the certificate already in the context.
                if (SSL_CTX_use_certificate_chain_file(&context,
                                                       settings.certificateFile.c_str()) != 1) {
                    tlsError = "[oatpp::openssl::configurer::CertificateChainFile::configure()]: "
                               "Error. Call to 'SSL_CTX_use_certificate_chain_file' failed.";
                    return false;
                }
                if (SSL_CTX_use_PrivateKey_file(&context, settings.privateKeyFile.c_str(),
                                                SSL_FILETYPE_PEM) != 1 ||
                    SSL_CTX_check_private_key(&context) != 1) {
                    tlsError = "[oatpp::openssl::configurer::PrivateKeyFile::configure()]: Error. "
                               "Call to 'SSL_CTX_use_PrivateKey_file' failed.";
                    return false;
                }
                return true;
            },
            *m_stage, m_limits);
        if (!m_server->is_valid()) {
            *error = !tlsError.empty() ? tlsError
                                       : "[oatpp::openssl::server::ConnectionProvider::"
                                         "instantiateTLSServer()]. Error. Can't create context.";
            m_server.reset();
            return false;
        }
    } else {
        m_server = std::make_unique<PlainGuardedServer>(*m_stage, m_limits);
    }
    if (!m_stage->isReady()) {
        *error = "No event loop for the connections";
        m_server.reset();
        return false;
    }
    // The same family goes to the server and to bindFailure(), so that the probe tries the same
    // kind of addresses as the real bind.
    const int family = settings.ipv4Only ? AF_INET : AF_UNSPEC;
    m_server->set_address_family(family);
    // The library's default adds SO_REUSEPORT, which lets a second server share a port in use.
    int listener = -1;
    // The callback keeps a reference to a local variable, so it may only run during the bind calls
    // below, while open() is still active.
    m_server->set_socket_options([&listener](int fd) {
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listener = fd;
    });
    // Comes before the bind because the library applies settings such as TCP_NODELAY while it
    // creates the listening socket.
    _install();
    if (settings.port == 0) {
        m_port = m_server->bind_to_any_port(settings.address);
    } else {
        m_port = m_server->bind_to_port(settings.address, settings.port) ? settings.port : -1;
    }
    if (m_port < 0) {
        *error = bindFailure(settings.address, settings.port, family);
        m_server.reset();
        return false;
    }
    // Clients beyond the connection cap wait in the backlog, which the library keeps short.
    if (listener >= 0)
        ::listen(listener, listenBacklog);
    return true;
}

void WebServer::setInterceptor(std::shared_ptr<RequestInterceptor> interceptor)
{
    // Stored without a lock while _dispatch() reads it on connection threads, so set it before
    // run(). Null means no interceptor.
    m_interceptor = std::move(interceptor);
}

void WebServer::_answerError(const httplib::Request& request, httplib::Response& response,
                             int status, const std::string& message)
{
    response.status = status;
    // Drops what an endpoint may have set before it failed; headers wanted on the error answer
    // must be added after this call.
    response.headers.clear();
    response.set_content(errorBody(status, message), "");
    response.set_header("Server", serverName());
    response.set_header(closeMarker, "close");
}

// reader is null for a GET and otherwise must point to an httplib::ContentReader, because it is
// cast back to that type below. Errors leave as exceptions, so a normal return is always true.
bool WebServer::_dispatch(const httplib::Request& request, httplib::Response& response,
                          const void* reader)
{
    const Endpoint* endpoint = m_router->route(request.method, request.path);
    if (!endpoint) {
        throw HttpError(404, "No mapping for HTTP-method: '" + request.method + "', URL: '" +
                                 request.path + "'");
    }
    // The library hands the connection's session out as const; the buffer only sits below it.
    if (request.ssl)
        AnswerBuffer::install(const_cast<SSL*>(request.ssl), m_limits.writeTimeout);
    // The headers are in; a body still to come has its own time.
    if (ConnectionGuard::Ticket* ticket = ConnectionGuard::current()) {
        // The time allowed grows with the announced size: a Content-Length of 1536000 adds 1500
        // times perBodyKilobyte to requestTimeout. Without the header, as in a chunked body, the
        // number is 0 and requestTimeout alone applies.
        if (reader)
            ticket->arm(m_limits.requestTimeout +
                        m_limits.perBodyKilobyte *
                            ((std::strtoull(request.get_header_value("Content-Length").c_str(),
                                            nullptr, 10) /
                              1024)));
        else
            ticket->disarm();
    }
    RequestContext context(request, response, static_cast<const httplib::ContentReader*>(reader));
    // Must stay ahead of the handler: an exception thrown here skips the endpoint altogether.
    if (m_interceptor)
        m_interceptor->intercept(context, *endpoint);
    endpoint->handler(context);
    if (!context.bodyConsumed()) {
        // Left unread, the body would be taken for the next request.
        constexpr std::size_t drainLimit = 64 * 1024;
        // Exactly 65536 bytes are still accepted; the first piece that goes beyond returns false
        // and stops the reading.
        std::size_t drained = 0;
        context.readBody([&](const char*, std::size_t length) {
            drained += length;
            return drained <= drainLimit;
        });
    }
    if (reader && !context.bodyComplete())
        response.set_header(closeMarker, "close");
    return true;
}

void WebServer::_install()
{
    httplib::Server& server = *m_server;
    // The library takes ownership of the returned queue, while the stage stays with this object.
    server.new_task_queue = [this] {
        return new StageEntry(*m_stage);
    };
    // Lifts the library's cap on requests per connection, so a busy client is not cut off by
    // count.
    server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
    // The accepted socket's own time-outs; the connection loop keeps the rest.
    server.set_read_timeout(m_limits.readTimeout);
    server.set_write_timeout(m_limits.writeTimeout);
    server.set_tcp_nodelay(true);

    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            // HEAD would run the GET endpoint, OPTIONS and the rest have none.
            if (request.method != "GET" && request.method != "POST")
                throw HttpError(404, "No mapping for HTTP-method: '" + request.method +
                                         "', URL: '" + request.path + "'");
            // Unhandled lets the library go on to the catch-all POST route, which receives the
            // body through a reader instead of already read into memory.
            if (request.method == "POST")
                return httplib::Server::HandlerResponse::Unhandled;
            // Its body is never read: left in, it would be taken for the next request.
            if (request.has_header("Transfer-Encoding") ||
                (request.has_header("Content-Length") &&
                 request.get_header_value("Content-Length") != "0"))
                throw HttpError(400, "A GET request carries no body");
            // Answers the GET right here; Handled keeps the library from looking for a route of
            // its own, which would end in a 404.
            _dispatch(request, response, nullptr);
            return httplib::Server::HandlerResponse::Handled;
        });
    // The pattern matches every path, so the choice of endpoint is left to the router in
    // _dispatch().
    server.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) {
        _dispatch(request, response, &reader);
    });
    server.set_exception_handler([this](const httplib::Request& request,
                                        httplib::Response& response, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const HttpError& httpError) {
            // Goes first because it clears the headers; a Retry-After set earlier would be lost.
            _answerError(request, response, httpError.status(), httpError.what());
            if (httpError.retryAfter() > 0)
                response.set_header("Retry-After", std::to_string(httpError.retryAfter()));
        } catch (const std::exception& other) {
            _answerError(request, response, 500, other.what());
        } catch (...) {
            _answerError(request, response, 500, "Unhandled Error");
        }
    });
    // The library's own refusals (a malformed request line, an unreadable body) get the same
    // form as ours.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& request, httplib::Response& response) {
            // Leaves finished answers alone: an endpoint's own error body stays, and the "Server"
            // header marks what _answerError() already built. Building it again would lose
            // Retry-After and the message.
            if (!response.body.empty() || response.has_header("Server"))
                return httplib::Server::HandlerResponse::Unhandled;
            _answerError(request, response, response.status, statusText(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_post_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            // The library adds this header itself. The empty Content-Type removed below comes from
            // _answerError(), which passes no type to set_content().
            response.headers.erase("Keep-Alive");
            if (response.get_header_value("Content-Type").empty())
                response.headers.erase("Content-Type");
        });
    // Runs once the answer is written: a shut read side would already fail the write.
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        // The held answer has to go out before closeAfterAnswer() below touches the socket.
        // Holding is switched on again because the 100-continue handler may have switched it off
        // for this request.
        if (request.ssl) {
            AnswerBuffer::flush(const_cast<SSL*>(request.ssl));
            AnswerBuffer::setHolding(const_cast<SSL*>(request.ssl), true);
        }
        // An exact comparison: an endpoint that writes "Close" would not start the drain.
        if (response.get_header_value(closeMarker) == "close")
            closeAfterAnswer();
    });
    // The interim answer is written before the body is read: it must not wait in the buffer.
    server.set_expect_100_continue_handler([](const httplib::Request& request, httplib::Response&) {
        if (request.ssl)
            AnswerBuffer::setHolding(const_cast<SSL*>(request.ssl), false);
        // Tells the library to send 100 Continue and go on to the body; another status would be
        // sent as the final answer.
        return 100;
    });
}

void WebServer::run()
{
    // Blocks the calling thread until the loop ends, and returns at once if open() failed or was
    // not called.
    if (m_server)
        m_server->listen_after_bind();
}

// Only asks the loop to end; it may still be finishing when this returns, so wait on isRunning()
// where that matters.
void WebServer::stop()
{
    if (m_server)
        m_server->stop();
}

bool WebServer::isRunning() const
{
    return m_server && m_server->is_running();
}

// The counts come from the stage, which exists from construction on, so they can be asked for
// before open() and after it failed.
std::size_t WebServer::activeConnections() const
{
    return m_stage->activeConnections();
}

std::size_t WebServer::waitingConnections() const
{
    return m_stage->waitingConnections();
}

std::size_t WebServer::unregisteredConnections() const
{
    return m_stage->unregisteredConnections();
}
