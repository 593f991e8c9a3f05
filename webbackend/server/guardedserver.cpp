#include "guardedserver.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

bool waitFor(int socket, short events, int timeoutMs)
{
    pollfd entry{socket, events, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Reads through a buffer of its own, which starts with what the stage read: the library reads
// request lines a byte at a time. The socket does not block; each wait is a poll within the
// read or write time-out, and the guard's deadline shuts the socket to end it early.
class GuardedStream : public httplib::Stream {
public:
    enum class Next { Ready, Later, Closed };

    GuardedStream(int socket, SSL* ssl, const ServerLimits& times, std::string input)
        : m_socket(socket)
        , m_ssl(ssl)
        , m_readMs(int(times.readTimeout.count()))
        , m_writeMs(int(times.writeTimeout.count()))
        , m_input(std::move(input))
    {}

    // The next request's head is read already.
    bool headBuffered() const { return ConnectionStage::headComplete(m_input, m_offset); }

    // Waits up to the grace for the next request's head, reading only what has come: a client
    // that trickles it goes back to the stage with what it sent.
    Next awaitHead(std::chrono::milliseconds grace)
    {
        const auto deadline = std::chrono::steady_clock::now() + grace;
        m_input.erase(0, m_offset);
        m_offset = 0;
        // The client answers the answer just written: nothing is there yet unless TLS holds it.
        short awaited = m_ssl && SSL_has_pending(m_ssl) ? 0 : POLLIN;
        for (;;) {
            if (awaited != 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || !waitFor(m_socket, awaited, int(left.count())))
                    return Next::Later;
            }
            const std::size_t from = m_input.size() > 2 ? m_input.size() - 2 : 0;
            char buffer[fillSize];
            const Got got = _take(buffer, sizeof buffer);
            if (got.closed)
                return Next::Closed;
            m_input.append(buffer, got.size);
            if (ConnectionStage::headComplete(m_input, from) ||
                m_input.size() >= ConnectionStage::headLimit)
                return Next::Ready;
            awaited = got.size > 0 ? 0 : got.wantsWrite ? POLLOUT : POLLIN;
        }
    }

    // What is read and not yet taken, for the stage.
    std::string takeInput()
    {
        std::string rest = m_input.substr(m_offset);
        m_input.clear();
        m_offset = 0;
        return rest;
    }

    bool is_readable() const override
    {
        if (m_offset < m_input.size() || (m_ssl && SSL_pending(m_ssl) > 0))
            return true;
        return waitFor(m_socket, POLLIN, m_readMs);
    }

    bool is_writable() const override
    {
        pollfd output{m_socket, POLLOUT, 0};
        int ready;
        do
            ready = ::poll(&output, 1, m_writeMs);
        while (ready < 0 && errno == EINTR);
        return ready > 0 && !(output.revents & (POLLERR | POLLHUP));
    }

    ssize_t read(char* data, size_t size) override
    {
        if (m_offset >= m_input.size()) {
            m_input.resize(fillSize);
            m_offset = 0;
            const ssize_t got = _fill(m_input.data(), fillSize);
            m_input.resize(got > 0 ? std::size_t(got) : 0);
            if (got <= 0)
                return got;
        }
        const std::size_t taken = std::min(size, m_input.size() - m_offset);
        std::copy_n(m_input.data() + m_offset, taken, data);
        m_offset += taken;
        return ssize_t(taken);
    }

    // Written at once where the socket takes it; a wait only when it is full.
    ssize_t write(const char* data, size_t size) override
    {
        const int length = int(std::min<size_t>(size, INT_MAX));
        for (;;) {
            if (m_ssl) {
                ERR_clear_error();
                const int written = SSL_write(m_ssl, data, length);
                if (written > 0)
                    return written;
                const int error = SSL_get_error(m_ssl, written);
                if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
                    return -1;
            } else {
                const ssize_t written = ::send(m_socket, data, size, MSG_NOSIGNAL);
                if (written >= 0)
                    return written;
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return -1;
            }
            if (!is_writable())
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ip = numericAddress(address, length, &port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ip = numericAddress(address, length, &port);
    }

    socket_t socket() const override { return m_socket; }

private:
    static constexpr std::size_t fillSize = 4096;

    struct Got {
        std::size_t size = 0;
        bool closed = false;
        bool wantsWrite = false;
    };

    // What has come, without waiting.
    Got _take(char* data, std::size_t size)
    {
        Got got;
        if (m_ssl) {
            ERR_clear_error();
            const int read = SSL_read(m_ssl, data, int(size));
            if (read > 0) {
                got.size = std::size_t(read);
                return got;
            }
            const int error = SSL_get_error(m_ssl, read);
            got.wantsWrite = error == SSL_ERROR_WANT_WRITE;
            got.closed = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
            return got;
        }
        ssize_t read;
        do
            read = ::recv(m_socket, data, size, MSG_DONTWAIT);
        while (read < 0 && errno == EINTR);
        if (read > 0)
            got.size = std::size_t(read);
        else
            got.closed = read == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        return got;
    }

    // Waits within the read time-out for what comes next; -1 once it passes or the socket ends.
    ssize_t _fill(char* data, std::size_t size)
    {
        for (;;) {
            const Got got = _take(data, size);
            if (got.closed)
                return -1;
            if (got.size > 0)
                return ssize_t(got.size);
            if (!waitFor(m_socket, got.wantsWrite ? POLLOUT : POLLIN, m_readMs))
                return -1;
        }
    }

    int m_socket;
    SSL* m_ssl;
    int m_readMs;
    int m_writeMs;
    std::string m_input;
    std::size_t m_offset = 0;
};

using ProcessRequest = std::function<bool(httplib::Stream&, bool& connectionClosed, SSL* ssl)>;

// The library's keep-alive loop, with our deadlines, for as long as the next request's head is
// in or comes within a short grace; a connection kept for a later one goes back to the stage.
void serveRequests(std::unique_ptr<StagedConnection> connection, ConnectionStage& stage,
                   const ServerLimits& times, const std::atomic<socket_t>& listener,
                   const ProcessRequest& process)
{
    GuardedStream stream(connection->socket, connection->ssl, times, std::move(connection->input));
    ConnectionGuard::Ticket& ticket = connection->ticket;
    ConnectionGuard::setCurrent(&ticket);
    // A session in use keeps its buffers: giving them back after each record costs two large
    // allocations a request. They go back once it waits in the stage.
    if (connection->ssl)
        SSL_clear_mode(connection->ssl, SSL_MODE_RELEASE_BUFFERS);
    bool kept = false;
    for (;;) {
        ticket.arm(times.requestTimeout);
        bool closed = false;
        connection->served = process(stream, closed, connection->ssl);
        // An answer that announced its close ends the connection: what the client sent after
        // it is never taken for a request.
        if (!connection->served || closed || ticket.closing() || listener == INVALID_SOCKET)
            break;
        if (stream.headBuffered())
            continue;
        // A client that asks again at once keeps its thread, as long as no other waits for one.
        const auto next = stage.threadsToSpare() ? stream.awaitHead(times.nextRequestGrace)
                                                 : GuardedStream::Next::Later;
        // Gone, the client gets no close alert: it would be written to a closed socket.
        if (next == GuardedStream::Next::Closed) {
            connection->served = false;
            break;
        }
        if (next == GuardedStream::Next::Later) {
            kept = true;
            break;
        }
    }
    ticket.disarm();
    ConnectionGuard::setCurrent(nullptr);
    if (kept) {
        if (connection->ssl) {
            SSL_set_mode(connection->ssl, SSL_MODE_RELEASE_BUFFERS);
            // Refused while a record is still held; the stage's next read gives them back then.
            SSL_free_buffers(connection->ssl);
        }
        connection->input = stream.takeInput();
        stage.putBack(std::move(connection));
    }
}

} // namespace

std::string numericAddress(const sockaddr_storage& address, socklen_t length, int* port)
{
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    *port = std::atoi(service);
    return host;
}

PlainGuardedServer::PlainGuardedServer(ConnectionStage& stage, ServerLimits times)
    : m_stage(stage)
    , m_times(times)
{
    m_stage.setup(nullptr, [this](std::unique_ptr<StagedConnection> connection) {
        serveRequests(std::move(connection), m_stage, m_times, svr_sock_,
                      [this](httplib::Stream& stream, bool& closed, SSL*) {
                          return process_request(stream, false, closed, nullptr);
                      });
    });
}

bool PlainGuardedServer::process_and_close_socket(socket_t sock)
{
    m_stage.add(sock);
    return true;
}

TlsGuardedServer::TlsGuardedServer(const std::function<bool(SSL_CTX&)>& setup,
                                   ConnectionStage& stage, ServerLimits times)
    : httplib::SSLServer(setup)
    , m_stage(stage)
    , m_times(times)
{
    m_stage.setup(ssl_context(), [this](std::unique_ptr<StagedConnection> connection) {
        serveRequests(std::move(connection), m_stage, m_times, svr_sock_,
                      [this](httplib::Stream& stream, bool& closed, SSL* ssl) {
                          return process_request(
                              stream, false, closed,
                              [ssl](httplib::Request& request) { request.ssl = ssl; });
                      });
    });
}

bool TlsGuardedServer::process_and_close_socket(socket_t sock)
{
    m_stage.add(sock);
    return true;
}
