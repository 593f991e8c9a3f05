#include "connectionthreads.h"

#include <thread>

ConnectionThreads::ConnectionThreads(std::size_t maxThreads)
    : m_maxThreads(maxThreads)
{}

ConnectionThreads::~ConnectionThreads()
{
    shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> task)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_active < m_maxThreads; });
    ++m_active;
    lock.unlock();
    std::thread([this, task = std::move(task)] {
        task();
        // Notified under the lock: once it is released this thread no longer touches us.
        std::lock_guard done(m_mutex);
        --m_active;
        m_changed.notify_all();
    }).detach();
}

void ConnectionThreads::shutdown()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_active == 0; });
}

std::size_t ConnectionThreads::active() const
{
    std::lock_guard lock(m_mutex);
    return m_active;
}
