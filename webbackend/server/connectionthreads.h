#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

// Serves requests on up to the cap of threads, each kept for the next request once done and
// ended after a while without one, so the process gives them back once a burst is over. Work
// beyond the cap waits its turn; the connection stage bounds how much there can be.
class ConnectionThreads : public httplib::TaskQueue {
public:
    ConnectionThreads(std::size_t maxThreads, std::chrono::milliseconds linger);
    ~ConnectionThreads() override;

    void enqueue(std::function<void()> task) override;
    // Waits until every task has run and every thread has ended.
    void shutdown() override;
    // Tasks queued or running.
    std::size_t active() const;
    std::size_t threads() const;
    // A task waits with every thread busy and no room for another.
    bool starved() const;
    // Called by a thread that ends for want of work, as it ends.
    void setThreadEndHandler(std::function<void()> handler);

private:
    const std::size_t m_maxThreads;
    const std::chrono::milliseconds m_linger;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_active = 0;
    std::condition_variable m_work;
    std::deque<std::function<void()>> m_tasks;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
    std::function<void()> m_threadEnded;

    void _serve();
};
