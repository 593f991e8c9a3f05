#pragma once

#include "connectionguard.h"
#include "connectionthreads.h"
#include "serverlimits.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One client connection, from its admission by the guard to its close.
struct StagedConnection {
    StagedConnection(int socket, ConnectionGuard::Ticket ticket);
    ~StagedConnection();
    StagedConnection(const StagedConnection&) = delete;
    StagedConnection& operator=(const StagedConnection&) = delete;

    const int socket;
    SSL* ssl = nullptr;
    ConnectionGuard::Ticket ticket;
    // Read from the client and not yet taken by a request.
    std::string input;
    // A request was answered: the session ends with its close alert.
    bool served = false;

    enum class Step { Handshake, Idle, Head };
    Step step = Step::Handshake;
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t order = 0;
    // The stage loop that waits for it.
    std::size_t loop = 0;
    bool wantsWrite = false;
};

// Takes each connection through its TLS handshake and the head of each request on a few
// threads that each wait on many connections at once, and hands it to a connection thread only
// once a request's head is in. A client that trickles its bytes thus holds a socket here, never
// a thread that others need. Each step keeps its deadline; at the cap of open connections the
// one that has waited here longest is closed for the newcomer.
class ConnectionStage {
public:
    using Clock = std::chrono::steady_clock;
    // Serves the requests of a connection whose next head is in; runs on a connection thread.
    using Serve = std::function<void(std::unique_ptr<StagedConnection>)>;

    ConnectionStage(std::shared_ptr<ConnectionGuard> guard, const ServerLimits& limits);
    ~ConnectionStage();
    ConnectionStage(const ConnectionStage&) = delete;
    ConnectionStage& operator=(const ConnectionStage&) = delete;

    // tls null for plain HTTP. Starts the loops; before any add(). False when the loops
    // cannot be made; every connection is then closed as it comes.
    bool setup(SSL_CTX* tls, Serve serve);
    bool isReady() const;
    // An accepted socket; the stage owns it from here.
    void add(int socket);
    // A kept connection back after its request, for the next head.
    void putBack(std::unique_ptr<StagedConnection> connection);
    // Closes every waiting connection and waits for the connection threads to end.
    void closeAll();

    // Requests queued for or served on a connection thread.
    std::size_t activeConnections() const;
    std::size_t waitingConnections() const;
    // Connections closed because their events could not be watched.
    std::size_t unregisteredConnections() const;
    // No request waits for a thread: a connection thread may keep its connection a while.
    bool threadsToSpare() const;
    // A head this long goes to a thread as it is; the library refuses what it cannot take.
    static constexpr std::size_t headLimit = 64 * 1024;
    // The whole head of a request is in data, from the offset on.
    static bool headComplete(const std::string& data, std::size_t from = 0);

private:
    struct Command {
        int socket = -1;
        std::unique_ptr<StagedConnection> connection;
    };
    struct Loop;

    void _run(Loop& loop);
    void _takeCommands(Loop& loop);
    void _enter(Loop& loop, std::unique_ptr<StagedConnection> connection);
    void _admit(Loop& loop, int socket);
    // False once the connection is to be closed.
    bool _advance(Loop& loop, StagedConnection& connection);
    void _progress(Loop& loop, std::uint64_t order);
    void _handOver(Loop& loop, std::uint64_t order);
    void _close(Loop& loop, std::uint64_t order);
    // Counts and logs a connection that could not be watched; its caller closes it.
    void _unregistered(int socket, const char* step);
    void _setDeadline(Loop& loop, StagedConnection& connection, Clock::time_point deadline);
    void _closeExpired(Loop& loop);
    void _trimIfDue(Loop& loop);
    int _timeoutMs(const Loop& loop) const;
    bool _trimPending() const;

    std::shared_ptr<ConnectionGuard> m_guard;
    const ServerLimits m_limits;
    SSL_CTX* m_tls = nullptr;
    Serve m_serve;
    ConnectionThreads m_workers;
    std::vector<std::unique_ptr<Loop>> m_loops;
    std::size_t m_maxOpenPerLoop = 0;
    std::atomic<std::size_t> m_nextLoop{0};
    std::atomic<std::size_t> m_waitingCount{0};
    // Trimmed by the first loop, for all.
    std::atomic<bool> m_trimWanted{false};
    std::atomic<std::size_t> m_closedSinceTrim{0};
    Clock::time_point m_lastTrim;
    std::atomic<std::size_t> m_unregistered{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_closed;
    bool m_closing = false;
    Clock::time_point m_lastUnregisteredLog;
};
