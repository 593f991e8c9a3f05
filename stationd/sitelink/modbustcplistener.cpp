#include "modbustcplistener.h"

#include "logging.h"
#include "modbustcptimings.h"

#include <modbus.h>

#include <QMetaObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {
using Clock = std::chrono::steady_clock;

constexpr int MbapHeaderSize = 7;
// The MBAP length counts the unit id and a PDU of at most 253 bytes.
constexpr int MaxMbapLength = 254;
constexpr int MaxReadQuantity = MODBUS_MAX_READ_REGISTERS;
constexpr int MaxWriteQuantity = MODBUS_MAX_WRITE_REGISTERS;

quint16 bigEndian(const quint8* bytes)
{
    return quint16((bytes[0] << 8) | bytes[1]);
}

// Any other function, and a request of a served one whose sizes are out of range, gets an
// exception without reaching the blocks.
int decode(const quint8* pdu, int size, ModbusRequest& request)
{
    request.function = pdu[0];
    switch (request.function) {
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_REGISTER: {
        if (size != 5)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        request.address = bigEndian(pdu + 1);
        if (request.function == MODBUS_FC_WRITE_SINGLE_REGISTER) {
            request.quantity = 1;
            request.values[0] = bigEndian(pdu + 3);
            return 0;
        }
        request.quantity = bigEndian(pdu + 3);
        if (request.quantity < 1 || request.quantity > MaxReadQuantity)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        return 0;
    }
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
        if (size < 6)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        request.address = bigEndian(pdu + 1);
        request.quantity = bigEndian(pdu + 3);
        const int byteCount = pdu[5];
        if (request.quantity < 1 || request.quantity > MaxWriteQuantity ||
            byteCount != 2 * request.quantity || size != 6 + byteCount)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        for (int i = 0; i < request.quantity; ++i)
            request.values[std::size_t(i)] = bigEndian(pdu + 6 + 2 * i);
        return 0;
    }
    default:
        return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
}

int openListener(int port, QString* error)
{
    // One dual-stack socket; an IPv4 one where the host has no IPv6.
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    const int off = 0;
    if (fd >= 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(quint16(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, SOMAXCONN) == 0)
            return fd;
        if (errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return -1;
        }
        ::close(fd);
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(quint16(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}
} // namespace

struct ModbusTcpListener::Shared {
    std::mutex mutex;
    std::condition_variable executed;
    bool stopping = false;
};

struct ModbusTcpListener::Client {
    int fd = -1;
    std::vector<quint8> buffer;
    // Accepted, or the last request completed: a byte alone is no sign of life, or a client
    // trickling a partial frame would never look idle.
    Clock::time_point lastHeard;
    bool completed = false;
    bool closing = false;
    // Holds the start of a request, or has sent no whole one within a second of connecting:
    // closed first for a newcomer.
    bool idleFirst(Clock::time_point now) const
    {
        return !buffer.empty() || (!completed && now - lastHeard >= std::chrono::seconds(1));
    }
};

// Evictions are counted; a line says so at most once a second.
struct ModbusTcpListener::Evictions {
    Clock::time_point lastLine;
    bool logged = false;
    int untold = 0;
};

struct ModbusTcpListener::Frame {
    std::size_t client = 0;
    std::vector<quint8> bytes;
    ModbusRequest request;
};

ModbusTcpListener::ModbusTcpListener(QObject* context, Executor execute)
    : m_context(context)
    , m_execute(std::move(execute))
    , m_shared(std::make_shared<Shared>())
    , m_evictions(std::make_unique<Evictions>())
{}

ModbusTcpListener::~ModbusTcpListener()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->executed.notify_all();
    if (m_thread.joinable()) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

QString ModbusTcpListener::listen(int port)
{
    QString error;
    m_listenFd = openListener(port, &error);
    if (m_listenFd < 0)
        return error;
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(m_listenFd);
        m_listenFd = -1;
        return error;
    }
    m_port = boundPort(m_listenFd);
    m_thread = std::thread([this] { _run(); });
    return {};
}

void ModbusTcpListener::_run()
{
    // The context only carries libmodbus's framing of answers; it never connects.
    m_modbus = modbus_new_tcp("127.0.0.1", 0);
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    std::vector<Frame> frames;
    for (;;) {
        const auto idle = std::chrono::milliseconds(ModbusTcpTimings::current().idleCloseMs.load());
        const Clock::time_point now = Clock::now();
        int timeoutMs = _tellEvictions(now);
        for (Client& client : clients) {
            const auto left = client.lastHeard + idle - now;
            if (left <= Clock::duration::zero()) {
                client.closing = true;
                timeoutMs = 0;
                continue;
            }
            const int leftMs = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
        }

        polled.clear();
        polled.push_back({m_wakeFd, POLLIN, 0});
        polled.push_back({m_listenFd, POLLIN, 0});
        for (const Client& client : clients)
            polled.push_back({client.fd, short(client.closing ? 0 : POLLIN), 0});
        if (::poll(polled.data(), nfds_t(polled.size()), timeoutMs) < 0 && errno != EINTR)
            break;
        if (polled[0].revents)
            break;

        frames.clear();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (polled[i + 2].revents && !clients[i].closing)
                _receive(i, clients[i], frames);
        }
        if (!frames.empty() && !_answer(clients, frames))
            break;
        if (polled[1].revents)
            _accept(clients);

        for (auto it = clients.begin(); it != clients.end();) {
            if (it->closing) {
                ::close(it->fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Client& client : clients)
        ::close(client.fd);
    modbus_set_socket(m_modbus, -1);
    modbus_free(m_modbus);
    m_modbus = nullptr;
}

// False when the listener stops while the register accesses wait for the main thread.
bool ModbusTcpListener::_answer(std::vector<Client>& clients, std::vector<Frame>& frames)
{
    modbus_t* modbus = m_modbus;
    std::vector<ModbusRequest> requests;
    for (const Frame& frame : frames) {
        if (frame.request.exception == 0)
            requests.push_back(frame.request);
    }
    if (!requests.empty()) {
        if (!_execute(requests))
            return false;
        auto executed = requests.begin();
        for (Frame& frame : frames) {
            if (frame.request.exception == 0)
                frame.request = *executed++;
        }
    }
    for (Frame& frame : frames) {
        Client& client = clients[frame.client];
        if (client.closing)
            continue;
        modbus_set_socket(modbus, client.fd);
        ModbusRequest& request = frame.request;
        int sent;
        if (request.exception != 0) {
            // The library adds 0x80 to the code as it stands: a code with its top bit set would
            // come back as another function's normal answer.
            frame.bytes[MbapHeaderSize] &= 0x7f;
            sent = modbus_reply_exception(modbus, frame.bytes.data(), unsigned(request.exception));
        } else {
            modbus_mapping_t mapping{};
            mapping.start_registers = request.address;
            mapping.nb_registers = request.quantity;
            mapping.tab_registers = request.values.data();
            sent = modbus_reply(modbus, frame.bytes.data(), int(frame.bytes.size()), &mapping);
        }
        // A client that does not take its answers loses its connection.
        if (sent < 0)
            client.closing = true;
    }
    return true;
}

void ModbusTcpListener::_accept(std::vector<Client>& clients)
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Beyond the bound the client idle the longest makes room: half-open or forgotten
        // connections never lock out one that wants to talk, and clients that hold a partial
        // request, or never sent a whole one, go before those that complete theirs.
        const auto open = std::count_if(clients.begin(), clients.end(),
                                        [](const Client& client) { return !client.closing; });
        if (open >= MaxClients) {
            const Clock::time_point now = Clock::now();
            auto idlest = clients.end();
            for (auto it = clients.begin(); it != clients.end(); ++it) {
                if (it->closing)
                    continue;
                const bool first = it->idleFirst(now);
                if (idlest == clients.end() || (first && !idlest->idleFirst(now)) ||
                    (first == idlest->idleFirst(now) && it->lastHeard < idlest->lastHeard))
                    idlest = it;
            }
            if (idlest != clients.end()) {
                idlest->closing = true;
                ++m_evictions->untold;
            }
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Client client;
        client.fd = fd;
        client.lastHeard = Clock::now();
        clients.push_back(std::move(client));
    }
}

void ModbusTcpListener::_receive(std::size_t index, Client& client, std::vector<Frame>& frames)
{
    quint8 chunk[4096];
    const ssize_t got = ::recv(client.fd, chunk, sizeof chunk, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        client.closing = true;
        return;
    }
    if (got < 0)
        return;
    client.buffer.insert(client.buffer.end(), chunk, chunk + got);

    std::size_t offset = 0;
    while (client.buffer.size() - offset >= MbapHeaderSize) {
        const quint8* header = client.buffer.data() + offset;
        const int protocol = bigEndian(header + 2);
        const int length = bigEndian(header + 4);
        // Nothing can be answered without a function code: the stream is lost.
        if (protocol != 0 || length < 2 || length > MaxMbapLength) {
            client.closing = true;
            return;
        }
        const std::size_t size = 6 + std::size_t(length);
        if (client.buffer.size() - offset < size)
            break;
        Frame frame;
        frame.client = index;
        frame.bytes.assign(header, header + size);
        frame.request.unit = header[6];
        frame.request.exception = decode(header + MbapHeaderSize, length - 1, frame.request);
        frames.push_back(std::move(frame));
        offset += size;
        client.lastHeard = Clock::now();
        client.completed = true;
    }
    client.buffer.erase(client.buffer.begin(), client.buffer.begin() + std::ptrdiff_t(offset));
}

// The time to the next line, -1 when none is due.
int ModbusTcpListener::_tellEvictions(Clock::time_point now)
{
    Evictions& evictions = *m_evictions;
    if (evictions.untold == 0)
        return -1;
    const auto due = evictions.lastLine + std::chrono::seconds(1);
    if (evictions.logged && now < due)
        return int(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
    if (evictions.untold == 1)
        qCWarning(lcModbusTcpServer) << "_handleNewConnection"
                                     << "closing the client idle the longest for a new one";
    else
        qCWarning(lcModbusTcpServer) << "_handleNewConnection"
                                     << "closed" << evictions.untold
                                     << "clients idle the longest for new ones in the last second";
    evictions.untold = 0;
    evictions.logged = true;
    evictions.lastLine = now;
    return -1;
}

bool ModbusTcpListener::_execute(std::vector<ModbusRequest>& requests)
{
    struct Batch {
        std::vector<ModbusRequest> requests;
        bool done = false;
    };
    auto batch = std::make_shared<Batch>();
    batch->requests = std::move(requests);
    std::shared_ptr<Shared> shared = m_shared;
    QMetaObject::invokeMethod(
        m_context,
        [batch, shared, execute = m_execute] {
            execute(batch->requests);
            {
                std::lock_guard lock(shared->mutex);
                batch->done = true;
            }
            shared->executed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_shared->mutex);
    m_shared->executed.wait(lock, [&] { return batch->done || m_shared->stopping; });
    if (!batch->done)
        return false;
    requests = std::move(batch->requests);
    return true;
}
