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

constexpr int stopCheckMs = 100;

// Reads through a buffer of its own: the library reads request lines a byte at a time.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(int socket, SSL* ssl, const ServerLimits& times)
        : m_socket(socket)
        , m_ssl(ssl)
        , m_readMs(int(times.readTimeout.count()))
        , m_writeMs(int(times.writeTimeout.count()))
    {}

    bool hasBuffered() const { return m_offset < m_size || (m_ssl && SSL_pending(m_ssl) > 0); }

    bool waitReadable(int timeoutMs) const
    {
        if (hasBuffered())
            return true;
        pollfd input{m_socket, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&input, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        return ready > 0;
    }

    bool is_readable() const override { return waitReadable(m_readMs); }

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
        if (m_offset >= m_size) {
            if (!is_readable())
                return -1;
            const ssize_t got = _fill(m_buffer, sizeof m_buffer);
            if (got <= 0)
                return got;
            m_offset = 0;
            m_size = std::size_t(got);
        }
        const std::size_t taken = std::min(size, m_size - m_offset);
        std::copy_n(m_buffer + m_offset, taken, data);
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
    char m_buffer[4096];
    std::size_t m_offset = 0;
    std::size_t m_size = 0;
};

std::string peerAddress(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int port = 0;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return numericAddress(address, length, &port);
}

using ProcessRequest = std::function<bool(httplib::Stream&, bool& connectionClosed, SSL* ssl)>;

// The library's keep-alive loop, with our deadlines. Closes the socket.
bool serveConnection(int socket, SSL_CTX* tls, ConnectionGuard& guard, const ServerLimits& times,
                     const std::atomic<socket_t>& listener, const ProcessRequest& process)
{
    ConnectionGuard::Ticket ticket = guard.admit(socket, peerAddress(socket));
    bool served = false;
    SSL* ssl = nullptr;
    if (ticket && tls) {
        ssl = SSL_new(tls);
        if (ssl && SSL_set_fd(ssl, socket) == 1) {
            ticket.arm(times.requestTimeout);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ssl = nullptr;
            }
        } else if (ssl) {
            SSL_free(ssl);
            ssl = nullptr;
        }
    }
    if (ticket && (!tls || ssl)) {
        GuardedStream stream(socket, ssl, times);
        ConnectionGuard::setCurrent(&ticket);
        for (;;) {
            ticket.disarm();
            // Short waits, so that a stopping server is not held by an idle client.
            bool readable = false;
            for (auto waited = std::chrono::milliseconds(0);
                 waited < times.idleTimeout && listener != INVALID_SOCKET;
                 waited += std::chrono::milliseconds(stopCheckMs)) {
                if ((readable = stream.waitReadable(stopCheckMs)))
                    break;
            }
            if (!readable || listener == INVALID_SOCKET)
                break;
            ticket.arm(times.requestTimeout);
            bool closed = false;
            served = process(stream, closed, ssl);
            if (!served || closed)
                break;
        }
        ConnectionGuard::setCurrent(nullptr);
    }
    if (ssl) {
        if (served)
            SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    {
        // Out of the guard before the socket number can be taken by another connection.
        ConnectionGuard::Ticket leaving = std::move(ticket);
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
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

PlainGuardedServer::PlainGuardedServer(std::shared_ptr<ConnectionGuard> guard, ServerLimits times)
    : m_guard(std::move(guard))
    , m_times(times)
{}

bool PlainGuardedServer::process_and_close_socket(socket_t sock)
{
    return serveConnection(sock, nullptr, *m_guard, m_times, svr_sock_,
                           [this](httplib::Stream& stream, bool& closed, SSL*) {
                               return process_request(stream, false, closed, nullptr);
                           });
}

TlsGuardedServer::TlsGuardedServer(const std::function<bool(SSL_CTX&)>& setup,
                                   std::shared_ptr<ConnectionGuard> guard, ServerLimits times)
    : httplib::SSLServer(setup)
    , m_guard(std::move(guard))
    , m_times(times)
{}

bool TlsGuardedServer::process_and_close_socket(socket_t sock)
{
    return serveConnection(sock, ssl_context(), *m_guard, m_times, svr_sock_,
                           [this](httplib::Stream& stream, bool& closed, SSL* ssl) {
                               return process_request(
                                   stream, false, closed,
                                   [ssl](httplib::Request& request) { request.ssl = ssl; });
                           });
}
