#pragma once

#include "clocktimer.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QLoggingCategory>
#include <QString>

#include <deque>
#include <functional>
#include <tuple>
#include <type_traits>

#include "logging.h"

// Commands of every queue not yet answered or given up, for tests that read what the daemon
// received.
inline int& queuedCommandsInFlight()
{
    static int count = 0;
    return count;
}

// Sends bus calls one after the other, each once the reply to the one before has come, and repeats
// a failed call after growing delays (1, 2, ... 10 times the retry step) before it gives up on it.
// Commands whose loss would leave an outlet in the wrong state go through one of these.
template <typename... Args> class QueuedDbusMethodExecutor {
public:
    using Method = std::function<QDBusPendingCall(Args...)>;

    static constexpr int DefaultRetryStepMs = 500;
    static constexpr int MaxRetries = 10;

    // name is the bus method, named in the warning when a call is given up.
    explicit QueuedDbusMethodExecutor(Method method, int retryStepMs = DefaultRetryStepMs,
                                      QString name = QString())
        : m_method(std::move(method))
        , m_retryStepMs(retryStepMs)
        , m_name(std::move(name))
    {
        m_retryTimer.setSingleShot(true);
        m_retryTimer.setInterval((m_retryCount + 1) * m_retryStepMs);
        QObject::connect(&m_retryTimer, &ClockTimer::timeout, &m_retryTimer,
                         [this] { processQueue(); });
    }

    // Calls still waiting are never sent; a reply still awaited is not looked at.
    ~QueuedDbusMethodExecutor()
    {
        delete m_inFlight;
        queuedCommandsInFlight() -= int(m_queue.size());
    }

    QueuedDbusMethodExecutor(const QueuedDbusMethodExecutor&) = delete;
    QueuedDbusMethodExecutor& operator=(const QueuedDbusMethodExecutor&) = delete;

    void enqueue(Args... args)
    {
        m_queue.push_back({[this, arguments = std::make_tuple(args...)] {
                               return std::apply(m_method, arguments);
                           },
                           describe(args...)});
        ++queuedCommandsInFlight();
        if (!m_retryTimer.isActive())
            processQueue();
    }

    // Sends the head call; its reply is awaited on the event loop, never by blocking, so a
    // hung daemon holds up only this queue.
    void processQueue()
    {
        // A call made while a reply is awaited only joins the queue.
        if (m_draining || m_inFlight)
            return;
        m_draining = true;
        while (!m_queue.empty() && !m_retryTimer.isActive()) {
            QDBusPendingCall call = m_queue.front().call();
            if (!call.isFinished()) {
                m_inFlight = new QDBusPendingCallWatcher(call);
                QObject::connect(m_inFlight, &QDBusPendingCallWatcher::finished, &m_retryTimer,
                                 [this] {
                                     QDBusPendingCallWatcher* watcher = m_inFlight;
                                     m_inFlight = nullptr;
                                     watcher->deleteLater();
                                     _settle(*watcher);
                                     processQueue();
                                 });
                break;
            }
            _settle(call);
        }
        m_draining = false;
    }

    int pendingCalls() const { return static_cast<int>(m_queue.size()); }
    bool isWaitingForRetry() const { return m_retryTimer.isActive(); }

private:
    // On an error the head is tried again after a growing delay, or dropped after its last try.
    void _settle(const QDBusPendingCall& call)
    {
        if (call.isError() && m_retryCount < MaxRetries) {
            m_retryTimer.start((m_retryCount + 1) * m_retryStepMs);
            ++m_retryCount;
            return;
        }
        if (call.isError())
            qCWarning(lcOutlet).noquote()
                << "processQueue"
                << "Dropped after retries:" << m_name << m_queue.front().arguments;
        m_queue.pop_front();
        --queuedCommandsInFlight();
        m_retryCount = 0;
    }

    struct Pending {
        std::function<QDBusPendingCall()> call;
        QString arguments;
    };

    // A port is a byte, which would print as a character.
    template <typename T> static void printable(QDebug& stream, const T& value)
    {
        if constexpr (std::is_same_v<T, uchar>)
            stream << int(value);
        else
            stream << value;
    }

    // The port comes first, then the other arguments, as the call takes them.
    static QString describe(Args... args)
    {
        QString text;
        QDebug stream(&text);
        stream.nospace();
        stream << "(";
        int index = 0;
        ((stream << (index++ ? ", " : ""), printable(stream, args)), ...);
        stream << ")";
        return text;
    }

    std::deque<Pending> m_queue;
    Method m_method;
    ClockTimer m_retryTimer;
    int m_retryCount = 0;
    int m_retryStepMs;
    bool m_draining = false;
    QDBusPendingCallWatcher* m_inFlight = nullptr;
    QString m_name;
};
