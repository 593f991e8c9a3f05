#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

// Serves each accepted connection on a thread of its own, kept for the next connection once
// done and ended after a while without one, so the process never holds more than the cap of
// them and gives them back once a burst is over. At the cap the accept loop waits
// here, so further clients wait in the listen backlog rather than in memory.
class ConnectionThreads : public httplib::TaskQueue {
public:
    ConnectionThreads(std::size_t maxThreads, std::chrono::milliseconds linger);
    ~ConnectionThreads() override;

    void enqueue(std::function<void()> task) override;
    // Waits until every connection thread has ended.
    void shutdown() override;
    std::size_t active() const;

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

    void _serve();
};
