#pragma once

#include <QDBusPendingCall>
#include <QTimer>

#include <deque>
#include <functional>
#include <tuple>

// Sends bus calls one after the other, waiting for each reply, and repeats a failed call after
// growing delays (1, 2, ... 10 times the retry step) before it gives up on it. Commands whose
// loss would leave an outlet in the wrong state go through one of these.
template <typename... Args> class QueuedDbusMethodExecutor {
public:
    using Method = std::function<QDBusPendingCall(Args...)>;

    static constexpr int DefaultRetryStepMs = 500;
    static constexpr int MaxRetries = 10;

    explicit QueuedDbusMethodExecutor(Method method, int retryStepMs = DefaultRetryStepMs)
        : m_method(std::move(method))
        , m_retryStepMs(retryStepMs)
    {
        m_retryTimer.setSingleShot(true);
        m_retryTimer.setInterval((m_retryCount + 1) * m_retryStepMs);
        QObject::connect(&m_retryTimer, &QTimer::timeout, &m_retryTimer,
                         [this] { processQueue(); });
    }

    QueuedDbusMethodExecutor(const QueuedDbusMethodExecutor&) = delete;
    QueuedDbusMethodExecutor& operator=(const QueuedDbusMethodExecutor&) = delete;

    void enqueue(Args... args)
    {
        m_queue.push_back([this, arguments = std::make_tuple(args...)] {
            return std::apply(m_method, arguments);
        });
        if (!m_retryTimer.isActive())
            processQueue();
    }

    // Blocks on each reply in turn.
    void processQueue()
    {
        // A call made while a reply is awaited only joins the queue.
        if (m_draining)
            return;
        m_draining = true;
        while (!m_queue.empty()) {
            if (m_retryTimer.isActive())
                break;
            QDBusPendingCall call = m_queue.front()();
            call.waitForFinished();
            if (call.isError() && m_retryCount < MaxRetries) {
                m_retryTimer.start((m_retryCount + 1) * m_retryStepMs);
                ++m_retryCount;
                break;
            }
            m_queue.pop_front();
            m_retryCount = 0;
        }
        m_draining = false;
    }

    int pendingCalls() const { return static_cast<int>(m_queue.size()); }
    bool isWaitingForRetry() const { return m_retryTimer.isActive(); }

private:
    std::deque<std::function<QDBusPendingCall()>> m_queue;
    Method m_method;
    QTimer m_retryTimer;
    int m_retryCount = 0;
    int m_retryStepMs;
    bool m_draining = false;
};
