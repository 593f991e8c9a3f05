#include "guardedserver.h"

#include <openssl/ssl.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// Reads through a buffer of its own, which starts with what the stage read: the library reads
// request lines a byte at a time.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(int socket, SSL* ssl, const ServerLimits& times, std::string input)
        : m_socket(socket)
        , m_ssl(ssl)
        , m_readMs(int(times.readTimeout.count()))
        , m_writeMs(int(times.writeTimeout.count()))
        , m_input(std::move(input))
    {}

    // The next request's head is read already.
    bool headBuffered() const { return ConnectionStage::headComplete(m_input, m_offset); }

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
        pollfd input{m_socket, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&input, 1, m_readMs);
        while (ready < 0 && errno == EINTR);
        return ready > 0;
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
            if (!is_readable())
                return -1;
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

    ssize_t write(const char* data, size_t size) override
    {
        if (!is_writable())
            return -1;
        if (m_ssl) {
            const int written = SSL_write(m_ssl, data, int(std::min<size_t>(size, INT_MAX)));
            return written > 0 ? written : -1;
        }
        ssize_t written;
        do
            written = ::send(m_socket, data, size, MSG_NOSIGNAL);
        while (written < 0 && errno == EINTR);
        return written;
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

    // The socket blocks: a record that arrives in pieces holds SSL_read until the guard's
    // deadline shuts the socket.
    ssize_t _fill(char* data, std::size_t size)
    {
        if (m_ssl) {
            const int got = SSL_read(m_ssl, data, int(size));
            return got > 0 ? got : -1;
        }
        ssize_t got;
        do
            got = ::recv(m_socket, data, size, 0);
        while (got < 0 && errno == EINTR);
        return got;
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
// in; a connection kept for a later one goes back to the stage.
void serveRequests(std::unique_ptr<StagedConnection> connection, ConnectionStage& stage,
                   const ServerLimits& times, const std::atomic<socket_t>& listener,
                   const ProcessRequest& process)
{
    GuardedStream stream(connection->socket, connection->ssl, times, std::move(connection->input));
    ConnectionGuard::Ticket& ticket = connection->ticket;
    ConnectionGuard::setCurrent(&ticket);
    bool kept = false;
    for (;;) {
        ticket.arm(times.requestTimeout);
        bool closed = false;
        connection->served = process(stream, closed, connection->ssl);
        if (!connection->served || closed || listener == INVALID_SOCKET)
            break;
        if (!stream.headBuffered()) {
            kept = true;
            break;
        }
    }
    ticket.disarm();
    ConnectionGuard::setCurrent(nullptr);
    if (kept) {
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
