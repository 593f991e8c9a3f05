#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

// Admits connections up to a cap per client address and ends a connection's wait for input once
// its deadline passes: the socket is shut, so a thread blocked reading it returns at once. A
// client that trickles its request a byte at a time thus holds its thread no longer than the
// request time-out.
class ConnectionGuard {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConnectionGuard(std::size_t maxPerAddress);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // One admitted connection; leaves the guard when destroyed, before its socket is closed.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();
        explicit operator bool() const { return m_guard != nullptr; }
        int socket() const { return m_socket; }
        void arm(std::chrono::milliseconds timeout);
        void disarm();
        // The answer announced the connection's close: nothing more is read from it.
        void closeAfterAnswer() { m_closing = true; }
        bool closing() const { return m_closing; }

    private:
        friend class ConnectionGuard;
        ConnectionGuard* m_guard = nullptr;
        std::uint64_t m_id = 0;
        int m_socket = -1;
        std::string m_address;
        bool m_closing = false;
    };

    // An empty ticket when the address holds its cap already.
    Ticket admit(int socket, const std::string& address);
    std::size_t connectionsOf(const std::string& address) const;

    // The ticket of the connection this thread serves, for the request path.
    static Ticket* current();
    static void setCurrent(Ticket* ticket);

private:
    struct Watched {
        int socket;
        Clock::time_point deadline;
    };
    void _leave(Ticket& ticket);
    void _setDeadline(std::uint64_t id, int socket, Clock::time_point deadline);
    void _watch();

    const std::size_t m_maxPerAddress;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unordered_map<std::string, std::size_t> m_perAddress;
    std::map<std::uint64_t, Watched> m_watched;
    std::uint64_t m_nextId = 1;
    // When the watcher looks next.
    Clock::time_point m_wakeAt = Clock::time_point::min();
    bool m_stopping = false;
    std::thread m_watcher;
};
