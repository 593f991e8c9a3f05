/*
 * Counts open connections per client address and keeps a deadline for each armed one, which a
 * single watcher thread enforces. admit() hands out a ticket that carries the count; arm() and
 * disarm() on it set or lift the deadline, and its destructor gives the place back. The maps, the
 * stop flag and the watcher's next wake time share one mutex.
 */
#include "connectionguard.h"

#include <sys/socket.h>

namespace {
// Not owned, and null on a thread until setCurrent() has run there.
thread_local ConnectionGuard::Ticket* currentTicket = nullptr;
}

// The watcher is declared last in the class, so its thread starts when the mutex, maps and flags
// it reads are already built.
ConnectionGuard::ConnectionGuard(std::size_t maxPerAddress)
    : m_maxPerAddress(maxPerAddress)
    , m_watcher([this] { _watch(); })
{}

ConnectionGuard::~ConnectionGuard()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_watcher.join();
}

ConnectionGuard::Ticket ConnectionGuard::admit(int socket, const std::string& address)
{
    Ticket ticket;
    std::lock_guard lock(m_mutex);
    std::size_t& count = m_perAddress[address];
    if (count >= m_maxPerAddress)
        return ticket;
    ++count;
    ticket.m_guard = this;
    ticket.m_id = m_nextId++;
    ticket.m_socket = socket;
    ticket.m_address = address;
    return ticket;
}

std::size_t ConnectionGuard::connectionsOf(const std::string& address) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_perAddress.find(address);
    return found == m_perAddress.end() ? 0 : found->second;
}

ConnectionGuard::Ticket* ConnectionGuard::current()
{
    return currentTicket;
}

void ConnectionGuard::setCurrent(Ticket* ticket)
{
    currentTicket = ticket;
}

void ConnectionGuard::_leave(Ticket& ticket)
{
    std::lock_guard lock(m_mutex);
    // Does nothing for a ticket that was never armed.
    m_watched.erase(ticket.m_id);
    const auto found = m_perAddress.find(ticket.m_address);
    if (found != m_perAddress.end() && --found->second == 0)
        m_perAddress.erase(found);
}

void ConnectionGuard::_setDeadline(std::uint64_t id, int socket, Clock::time_point deadline)
{
    bool sooner;
    {
        std::lock_guard lock(m_mutex);
        // Kept while disarmed: a request armed and disarmed takes no allocation.
        m_watched[id] = Watched{socket, deadline};
        // With the next look 10 s away, a deadline in 30 s wakes nobody: that look scans the whole
        // map and finds it with 20 s left.
        sooner = deadline < m_wakeAt;
    }
    // A deadline later than the watcher's next look needs no wake-up; nearly every one is.
    if (sooner)
        m_changed.notify_all();
}

void ConnectionGuard::_watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        auto next = Clock::time_point::max();
        const auto now = Clock::now();
        for (auto entry = m_watched.begin(); entry != m_watched.end();) {
            if (entry->second.deadline <= now) {
                // Under the lock: the socket is still open, its ticket leaves only through us.
                ::shutdown(entry->second.socket, SHUT_RDWR);
                // Keeps the entry but disarms it, so later rounds do not shut the same socket
                // again.
                entry->second.deadline = Clock::time_point::max();
            }
            next = std::min(next, entry->second.deadline);
            ++entry;
        }
        m_wakeAt = next;
        if (next == Clock::time_point::max())
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, next);
    }
}

ConnectionGuard::Ticket::Ticket(Ticket&& other) noexcept
    : m_guard(other.m_guard)
    , m_id(other.m_id)
    , m_socket(other.m_socket)
    , m_address(std::move(other.m_address))
    , m_closing(other.m_closing)
{
    // Only the guard pointer decides whether a destructor gives the place back, so a moved ticket
    // is counted out once.
    other.m_guard = nullptr;
}

ConnectionGuard::Ticket::~Ticket()
{
    if (m_guard)
        m_guard->_leave(*this);
}

void ConnectionGuard::Ticket::arm(std::chrono::milliseconds timeout)
{
    if (m_guard)
        m_guard->_setDeadline(m_id, m_socket, Clock::now() + timeout);
}

void ConnectionGuard::Ticket::disarm()
{
    if (m_guard)
        m_guard->_setDeadline(m_id, m_socket, Clock::time_point::max());
}
