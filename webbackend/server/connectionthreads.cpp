#include "connectionthreads.h"

#include <thread>

ConnectionThreads::ConnectionThreads(std::size_t maxThreads, std::chrono::milliseconds linger)
    : m_maxThreads(maxThreads)
    , m_linger(linger)
{}

ConnectionThreads::~ConnectionThreads()
{
    shutdown();
}

void ConnectionThreads::setThreadEndHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_threadEnded = std::move(handler);
}

void ConnectionThreads::enqueue(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    ++m_active;
    m_tasks.push_back(std::move(task));
    // A waiting thread may not have woken for an earlier task yet: count tasks, not wake-ups.
    if (m_tasks.size() > m_idle && m_threads < m_maxThreads) {
        ++m_threads;
        std::thread([this] { _serve(); }).detach();
        return;
    }
    m_work.notify_one();
}

void ConnectionThreads::_serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_work.wait_for(lock, m_linger, [this] { return !m_tasks.empty() || m_stopping; });
        --m_idle;
        if (m_tasks.empty()) {
            if (m_threadEnded && !m_stopping)
                m_threadEnded();
            // Notified under the lock: once it is released this thread no longer touches us.
            --m_threads;
            m_changed.notify_all();
            return;
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        // Whatever the task holds goes before the count says it is done.
        task = nullptr;
        lock.lock();
        --m_active;
        m_changed.notify_all();
    }
}

void ConnectionThreads::shutdown()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_active == 0; });
    m_stopping = true;
    m_work.notify_all();
    m_changed.wait(lock, [this] { return m_threads == 0; });
    m_stopping = false;
}

std::size_t ConnectionThreads::active() const
{
    std::lock_guard lock(m_mutex);
    return m_active;
}

bool ConnectionThreads::starved() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.size() > m_idle && m_threads >= m_maxThreads;
}

std::size_t ConnectionThreads::threads() const
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}
