/*
 * Runs a few epoll loops that hold connections while they shake hands, idle or send a request
 * head, and a pool of threads that serves them once the head is in. Sockets enter through add()
 * and return through putBack() as commands on a loop's queue, and an eventfd wakes the loop to
 * take them. A loop's turn handles events first, then commands, then expired deadlines. setup()
 * has to succeed before connections are kept, and closeAll() empties the loops before it waits for
 * the pool.
 */
#include "connectionstage.h"

#include "guardedserver.h"
#include "logger.h"

#include <openssl/err.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace {

// Descriptors kept for the bus, files and logs beside the connections.
constexpr rlim_t descriptorReserve = 64;
// Freed heap goes back to the system at most this often, once connections have come and gone.
constexpr auto trimInterval = std::chrono::seconds(1);
constexpr std::size_t trimAfterClosed = 32;
// Connection orders start at 1, so no connection's events carry this key.
constexpr std::uint64_t wakeupKey = 0;
constexpr unsigned maxLoops = 4;

// Caps the wanted number by the process's soft descriptor limit. A limit of 1024 leaves 960; one
// of 100 is too small for the reserve, so half of it, 50, goes to connections. An unknown or
// unlimited limit leaves the wanted number as it is.
std::size_t openLimit(std::size_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    const rlim_t room = limit.rlim_cur > 2 * descriptorReserve ? limit.rlim_cur - descriptorReserve
                                                               : limit.rlim_cur / 2;
    return std::min<std::size_t>(wanted, std::size_t(room));
}

// Connections stay non-blocking for their whole life: the connection threads wait with poll.
bool setNonBlocking(int socket)
{
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Empty when the peer cannot be read, for instance because it has gone already; the guard then
// counts such sockets together under one key.
std::string peerAddress(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int port = 0;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return numericAddress(address, length, &port);
}

} // namespace

StagedConnection::StagedConnection(int socket, ConnectionGuard::Ticket ticket)
    : socket(socket)
    , ticket(std::move(ticket))
{}

// The order matters: the close alert needs the socket still open, and the ticket has to leave
// before the descriptor is closed.
StagedConnection::~StagedConnection()
{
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
}

// One event loop. Other threads reach it only through the fields guarded by its mutex and through
// wake(); the connections themselves need no lock because a single thread handles them.
struct ConnectionStage::Loop {
    std::size_t index = 0;
    int epoll = -1;
    int wakeup = -1;
    // This loop's thread only.
    std::map<std::uint64_t, std::unique_ptr<StagedConnection>> waiting;
    // Sorted by time, so the first entry is the next to expire; the order tells equal times apart.
    // Each waiting connection has one entry, which must match the deadline stored in it.
    std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines;
    std::uint64_t nextOrder = 1;
    // What m_waitingCount holds of this loop's.
    std::size_t counted = 0;

    std::mutex mutex;
    std::vector<Command> commands;
    // Stays true until the loop has closed what it held, which is how closeAll() knows that it is
    // done.
    bool closeRequested = false;
    bool stopping = false;
    std::thread thread;

    void wake() const
    {
        const std::uint64_t one = 1;
        // A full counter wakes the loop as well.
        if (::write(wakeup, &one, sizeof one) < 0 && errno != EAGAIN)
            logf(LogError, "ConnectionStage", "Waking loop %zu failed: %s", index,
                 std::strerror(errno));
    }

    ~Loop()
    {
        if (wakeup >= 0)
            ::close(wakeup);
        if (epoll >= 0)
            ::close(epoll);
    }
};

ConnectionStage::ConnectionStage(std::shared_ptr<ConnectionGuard> guard, const ServerLimits& limits)
    : m_guard(std::move(guard))
    , m_limits(limits)
    , m_workers(limits.maxConnections, limits.threadLinger)
    , m_lastTrim(Clock::now())
{}

// The loops must still run for closeAll(), as they do the closing themselves. Only then are they
// told to stop, woken and joined.
ConnectionStage::~ConnectionStage()
{
    closeAll();
    for (auto& loop : m_loops) {
        {
            std::lock_guard lock(loop->mutex);
            loop->stopping = true;
        }
        loop->wake();
        loop->thread.join();
    }
    // The handler uses m_loops, which is destroyed before m_workers.
    m_workers.setThreadEndHandler({});
}

bool ConnectionStage::setup(SSL_CTX* tls, Serve serve)
{
    m_tls = tls;
    m_serve = std::move(serve);
    // An idle session gives its read and write buffers back.
    if (m_tls)
        SSL_CTX_set_mode(m_tls, SSL_MODE_RELEASE_BUFFERS);
    if (!m_loops.empty())
        return true;
    // Handshakes take processor time; plain connections need no more than one loop.
    const unsigned count =
        m_tls ? std::clamp(std::thread::hardware_concurrency(), 1u, maxLoops) : 1;
    // The cap is split evenly: room for 960 connections on 4 loops gives 240 each. At least one is
    // left to a loop however small the limit.
    m_maxOpenPerLoop = std::max<std::size_t>(1, openLimit(m_limits.maxOpen) / count);
    std::vector<std::unique_ptr<Loop>> loops;
    for (unsigned i = 0; i < count; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->index = i;
        loop->epoll = ::epoll_create1(EPOLL_CLOEXEC);
        loop->wakeup = loop->epoll < 0 ? -1 : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event wakeup{};
        wakeup.events = EPOLLIN;
        wakeup.data.u64 = wakeupKey;
        if (loop->wakeup < 0 ||
            ::epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wakeup, &wakeup) != 0) {
            logf(LogError, "ConnectionStage", "No event loop for the connections: %s",
                 std::strerror(errno));
            // The loops made so far close their descriptors as they go out of scope. m_loops stays
            // empty, so isReady() is false and add() closes what it gets.
            return false;
        }
        loops.push_back(std::move(loop));
    }
    // Filled before a thread starts, because the loops read m_loops for its size and to wake the
    // first one.
    m_loops = std::move(loops);
    // Runs on an ending pool thread with the pool's mutex held, so it must not call back into
    // m_workers. The flag is set before the wake-up, so the first loop sees it when it works out
    // its next timeout.
    m_workers.setThreadEndHandler([this] {
        m_trimWanted = true;
        m_loops.front()->wake();
    });
    for (auto& loop : m_loops)
        loop->thread = std::thread([this, raw = loop.get()] { _run(*raw); });
    return true;
}

bool ConnectionStage::isReady() const
{
    return !m_loops.empty();
}

void ConnectionStage::add(int socket)
{
    if (m_loops.empty()) {
        ::close(socket);
        return;
    }
    // Loops take turns; the counter is atomic, so callers on several threads can share it.
    Loop& loop = *m_loops[m_nextLoop++ % m_loops.size()];
    {
        // The stage's mutex is taken before a loop's, here as in putBack() and closeAll(). Holding
        // it across the push means a socket is either queued before closing begins, and closed by
        // the loop, or refused here.
        std::lock_guard closing(m_mutex);
        if (!m_closing) {
            std::lock_guard lock(loop.mutex);
            loop.commands.push_back(Command{socket, nullptr});
            // Marks the socket as handed over; what is still set below is closed.
            socket = -1;
        }
    }
    if (socket >= 0)
        ::close(socket);
    else
        loop.wake();
}

// Returns the connection to the loop that admitted it, which gives it a new order and deadline.
void ConnectionStage::putBack(std::unique_ptr<StagedConnection> connection)
{
    Loop& loop = *m_loops[connection->loop];
    {
        std::lock_guard closing(m_mutex);
        if (!m_closing) {
            std::lock_guard lock(loop.mutex);
            loop.commands.push_back(Command{-1, std::move(connection)});
        }
    }
    // Closed here, outside the locks, when the stage is closing.
    connection.reset();
    loop.wake();
}

// Works in stages: refuse new arrivals, have each loop close what it holds, then wait for the
// pool. Afterwards the stage accepts connections again. It must not run on a pool thread, since it
// waits for those to end.
void ConnectionStage::closeAll()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    for (auto& loop : m_loops) {
        {
            std::lock_guard lock(loop->mutex);
            loop->closeRequested = true;
        }
        loop->wake();
    }
    {
        std::unique_lock lock(m_mutex);
        m_closed.wait(lock, [this] {
            return std::none_of(m_loops.begin(), m_loops.end(), [](const auto& loop) {
                std::lock_guard loopLock(loop->mutex);
                return loop->closeRequested;
            });
        });
    }
    // Comes after the loops are empty, since they are what queues tasks. The stage's mutex is free
    // meanwhile because putBack() on a pool thread needs it, and m_closing is still set, so such a
    // connection is closed instead of queued.
    m_workers.shutdown();
    std::lock_guard lock(m_mutex);
    m_closing = false;
}

std::size_t ConnectionStage::activeConnections() const
{
    return m_workers.active();
}

std::size_t ConnectionStage::waitingConnections() const
{
    return m_waitingCount;
}

std::size_t ConnectionStage::unregisteredConnections() const
{
    return m_unregistered;
}

bool ConnectionStage::threadsToSpare() const
{
    return !m_workers.starved();
}

bool ConnectionStage::headComplete(const std::string& data, std::size_t from)
{
    // The blank line that ends the head; the library takes a bare line feed before it too.
    return data.find("\n\r\n", from) != std::string::npos;
}

void ConnectionStage::_run(Loop& loop)
{
    // Up to 64 events a turn; the descriptors are level-triggered, so what does not fit is
    // reported again by the next wait.
    epoll_event events[64];
    for (;;) {
        const int ready =
            ::epoll_wait(loop.epoll, events, int(std::size(events)), _timeoutMs(loop));
        if (ready < 0 && errno != EINTR) {
            logf(LogError, "ConnectionStage", "Waiting on loop %zu failed: %s", loop.index,
                 std::strerror(errno));
            // Not a spin: the commands and deadlines are still taken, a while apart.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.u64 == wakeupKey) {
                std::uint64_t count;
                if (::read(loop.wakeup, &count, sizeof count) < 0 && errno != EAGAIN)
                    logf(LogError, "ConnectionStage", "Reading loop %zu's wake-up failed: %s",
                         loop.index, std::strerror(errno));
                continue;
            }
            _progress(loop, events[i].data.u64);
        }
        _takeCommands(loop);
        {
            std::lock_guard lock(loop.mutex);
            if (loop.stopping)
                break;
        }
        _closeExpired(loop);
        if (loop.index == 0)
            _trimIfDue(loop);
        // Unsigned, so a fall adds its complement.
        m_waitingCount += loop.waiting.size() - loop.counted;
        // For example, a fall from 5 to 3 adds the unsigned form of -2, and the shared total wraps
        // round to 2 less.
        loop.counted = loop.waiting.size();
    }
}

void ConnectionStage::_takeCommands(Loop& loop)
{
    std::vector<Command> commands;
    bool closeRequested;
    {
        // Commands and the close request are read under one lock, so whatever was queued before
        // the request is in this batch and gets closed below.
        std::lock_guard lock(loop.mutex);
        commands.swap(loop.commands);
        closeRequested = loop.closeRequested;
    }
    for (Command& command : commands) {
        if (command.connection)
            _enter(loop, std::move(command.connection));
        else
            _admit(loop, command.socket);
    }
    if (!closeRequested)
        return;
    // _close() erases the entry, so the first one is looked up afresh each time.
    while (!loop.waiting.empty())
        _close(loop, loop.waiting.begin()->first);
    {
        std::lock_guard lock(loop.mutex);
        loop.closeRequested = false;
    }
    // The loop's mutex is released before this one is taken, as closeAll() nests them the other
    // way round. Taking it before notifying also keeps the signal from falling between
    // closeAll()'s check and its sleep.
    std::lock_guard lock(m_mutex);
    m_closed.notify_all();
}

// Takes a new socket through the guard, the loop's cap and the TLS set-up. Until the
// StagedConnection exists the socket is closed by hand; from then on an early return closes it
// through the destructor.
void ConnectionStage::_admit(Loop& loop, int socket)
{
    if (!setNonBlocking(socket)) {
        _unregistered(socket, "set non-blocking");
        ::close(socket);
        return;
    }
    ConnectionGuard::Ticket ticket = m_guard->admit(socket, peerAddress(socket));
    if (!ticket) {
        ::close(socket);
        return;
    }
    auto connection = std::make_unique<StagedConnection>(socket, std::move(ticket));
    connection->loop = loop.index;
    // At the cap, the newcomer takes the place of the one that has waited longest.
    if (loop.waiting.size() + m_workers.active() / m_loops.size() >= m_maxOpenPerLoop) {
        // Nothing waits here that could give way, so the newcomer itself is closed.
        if (loop.waiting.empty())
            return;
        // The lowest order entered this loop first. With a cap of 240, 4 loops and 160 active
        // requests, each loop is charged 40, so the 200th waiting connection is the last to fit
        // without a closure. Orders are renewed on each entry, so one put back counts as new.
        _close(loop, loop.waiting.begin()->first);
    }
    const auto now = Clock::now();
    if (m_tls) {
        connection->ssl = SSL_new(m_tls);
        if (!connection->ssl || SSL_set_fd(connection->ssl, socket) != 1)
            return;
        connection->step = StagedConnection::Step::Handshake;
        connection->deadline = now + m_limits.requestTimeout;
    } else {
        connection->step = StagedConnection::Step::Idle;
        connection->deadline = now + m_limits.idleTimeout;
    }
    _enter(loop, std::move(connection));
}

// Starts a wait, for a new connection or one put back. A handshake keeps the deadline set at
// admission; otherwise leftover input means that a request has begun and gets the request
// time-out, while empty input gets the idle one.
void ConnectionStage::_enter(Loop& loop, std::unique_ptr<StagedConnection> connection)
{
    if (connection->step != StagedConnection::Step::Handshake) {
        const bool started = !connection->input.empty();
        connection->step = started ? StagedConnection::Step::Head : StagedConnection::Step::Idle;
        connection->deadline =
            Clock::now() + (started ? m_limits.requestTimeout : m_limits.idleTimeout);
    }
    // A fresh number for each wait, never reused within the loop, so an event from an earlier wait
    // cannot be taken for this one.
    const std::uint64_t order = loop.nextOrder++;
    connection->order = order;
    connection->wantsWrite = false;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = order;
    if (::epoll_ctl(loop.epoll, EPOLL_CTL_ADD, connection->socket, &event) != 0) {
        // Closed as it goes out of scope.
        _unregistered(connection->socket, "add");
        return;
    }
    loop.deadlines.emplace(connection->deadline, order);
    loop.waiting.emplace(order, std::move(connection));
    // Bytes the session or the last request left over show no event of their own.
    _progress(loop, order);
}

// Moves the connection on until it would block, its head is complete or the head limit is reached.
// True for all three, so _progress() has to check which it was; false for an end of stream or an
// error.
bool ConnectionStage::_advance(Loop& loop, StagedConnection& connection)
{
    // Wanting to read or write means the session is alive and only waits for the socket. Any other
    // result, a close by the peer included, ends the connection.
    const auto waitFor = [&connection](int result) {
        const int error = SSL_get_error(connection.ssl, result);
        connection.wantsWrite = error == SSL_ERROR_WANT_WRITE;
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    };
    if (connection.step == StagedConnection::Step::Handshake) {
        // SSL_get_error() also looks at the thread's error queue, where an error left by another
        // connection would be blamed on this one.
        ERR_clear_error();
        const int accepted = SSL_accept(connection.ssl);
        if (accepted != 1)
            return waitFor(accepted);
        connection.step = StagedConnection::Step::Idle;
        // No return here: the client may have sent its request along with the end of the
        // handshake, and the session may already hold it.
        _setDeadline(loop, connection, Clock::now() + m_limits.idleTimeout);
    }
    connection.wantsWrite = false;
    std::size_t from = 0;
    // The limit is tested before each read of up to 4096 bytes, so the input can pass it by 4095
    // at most.
    while (!headComplete(connection.input, from) && connection.input.size() < headLimit) {
        char buffer[4096];
        ssize_t got;
        if (connection.ssl) {
            ERR_clear_error();
            const int read = SSL_read(connection.ssl, buffer, int(sizeof buffer));
            if (read <= 0)
                return waitFor(read);
            got = read;
        } else {
            got = ::recv(connection.socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
            if (got == 0)
                return false;
        }
        // Only the first bytes of a request set this deadline. Later ones do not extend it, so
        // sending slowly gains no time.
        if (connection.step == StagedConnection::Step::Idle) {
            connection.step = StagedConnection::Step::Head;
            _setDeadline(loop, connection, Clock::now() + m_limits.requestTimeout);
        }
        // The end may straddle what came before.
        from = connection.input.size() > 2 ? connection.input.size() - 2 : 0;
        // If the input ends in "\n\r" and the next read brings "\n", the search starts two bytes
        // back and finds the three together.
        connection.input.append(buffer, std::size_t(got));
    }
    return true;
}

void ConnectionStage::_progress(Loop& loop, std::uint64_t order)
{
    const auto found = loop.waiting.find(order);
    // Normal, not an error: the connection may have been closed or handed over after the event was
    // collected.
    if (found == loop.waiting.end())
        return;
    StagedConnection& connection = *found->second;
    const bool wantedWrite = connection.wantsWrite;
    if (!_advance(loop, connection)) {
        _close(loop, order);
        return;
    }
    if (connection.step == StagedConnection::Step::Head &&
        (headComplete(connection.input) || connection.input.size() >= headLimit)) {
        _handOver(loop, order);
        return;
    }
    // Write events are asked for only while TLS needs them. A socket is writable nearly all the
    // time, so a standing request would keep waking the loop.
    if (connection.wantsWrite != wantedWrite) {
        epoll_event event{};
        event.events =
            EPOLLIN | EPOLLRDHUP | (connection.wantsWrite ? std::uint32_t(EPOLLOUT) : 0u);
        event.data.u64 = order;
        if (::epoll_ctl(loop.epoll, EPOLL_CTL_MOD, connection.socket, &event) != 0) {
            _unregistered(connection.socket, "modify");
            _close(loop, order);
        }
    }
}

void ConnectionStage::_handOver(Loop& loop, std::uint64_t order)
{
    const auto found = loop.waiting.find(order);
    // Ownership leaves the map first, so the return below closes the connection and nothing in the
    // loop still refers to it.
    std::unique_ptr<StagedConnection> connection = std::move(found->second);
    loop.waiting.erase(found);
    loop.deadlines.erase({connection->deadline, order});
    // Still watched, its events would reach this loop while a thread serves it.
    if (::epoll_ctl(loop.epoll, EPOLL_CTL_DEL, connection->socket, nullptr) != 0) {
        _unregistered(connection->socket, "remove");
        return;
    }
    // The connection thread reads the body and writes the answer with waits of its own.
    StagedConnection* handed = connection.release();
    m_workers.enqueue([this, handed] { m_serve(std::unique_ptr<StagedConnection>(handed)); });
}

void ConnectionStage::_close(Loop& loop, std::uint64_t order)
{
    const auto found = loop.waiting.find(order);
    if (found == loop.waiting.end())
        return;
    // Uses the deadline stored in the connection as the key, so it has to come before the
    // connection is destroyed.
    loop.deadlines.erase({found->second->deadline, order});
    // Closing the socket takes it out of the set all the same.
    if (::epoll_ctl(loop.epoll, EPOLL_CTL_DEL, found->second->socket, nullptr) != 0)
        _unregistered(found->second->socket, "remove");
    loop.waiting.erase(found);
    // Equality wakes the first loop once, at the 32nd close, not at each one after it;
    // _trimPending() still holds for higher counts.
    if (++m_closedSinceTrim == trimAfterClosed)
        m_loops.front()->wake();
}

void ConnectionStage::_unregistered(int socket, const char* step)
{
    // Saved first, since the calls below may change errno.
    const int error = errno;
    const std::size_t count = ++m_unregistered;
    // At most a line a second: the cause is usually one that holds for many at once.
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    if (now < m_lastUnregisteredLog + std::chrono::seconds(1))
        return;
    m_lastUnregisteredLog = now;
    logf(LogWarning, "ConnectionStage",
         "Connection %d closed: its events could not be watched (%s: %s); %zu so far", socket, step,
         std::strerror(error), count);
}

void ConnectionStage::_setDeadline(Loop& loop, StagedConnection& connection,
                                   Clock::time_point deadline)
{
    // The old deadline is part of the key, so the entry goes before the field changes; otherwise
    // it would stay behind and later close the connection too early.
    loop.deadlines.erase({connection.deadline, connection.order});
    connection.deadline = deadline;
    loop.deadlines.emplace(deadline, connection.order);
}

void ConnectionStage::_closeExpired(Loop& loop)
{
    const auto now = Clock::now();
    while (!loop.deadlines.empty() && loop.deadlines.begin()->first <= now) {
        const std::uint64_t order = loop.deadlines.begin()->second;
        // Erased here so that the loop moves on in any case; the second erase in _close() then
        // finds nothing.
        loop.deadlines.erase(loop.deadlines.begin());
        _close(loop, order);
    }
}

bool ConnectionStage::_trimPending() const
{
    return m_trimWanted || m_closedSinceTrim >= trimAfterClosed;
}

void ConnectionStage::_trimIfDue(Loop&)
{
    if (!_trimPending())
        return;
    const auto now = Clock::now();
    // The request stays pending, and _timeoutMs() wakes the first loop when the interval is over.
    if (now < m_lastTrim + trimInterval)
        return;
    // Threads and sessions free their memory in pieces the allocator keeps otherwise.
    ::malloc_trim(0);
    m_lastTrim = now;
    m_trimWanted = false;
    m_closedSinceTrim = 0;
}

// Time to the next deadline or due trim, in milliseconds; -1 waits for an event alone, which is
// why new commands need wake().
int ConnectionStage::_timeoutMs(const Loop& loop) const
{
    auto next = Clock::time_point::max();
    if (!loop.deadlines.empty())
        next = loop.deadlines.begin()->first;
    if (loop.index == 0 && _trimPending())
        next = std::min(next, m_lastTrim + trimInterval);
    if (next == Clock::time_point::max())
        return -1;
    // With 4.3 ms to go the cast gives 4 and the wait is 5. A deadline 7 ms past gives -6, raised
    // to 0, so epoll returns at once. Waits over a minute are cut short and simply worked out
    // again.
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    // Rounded up, so the wake-up finds the deadline passed.
    return int(std::clamp<long long>(wait + 1, 0, 60000));
}
