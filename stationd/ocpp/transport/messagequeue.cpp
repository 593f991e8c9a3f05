/*
 * Hands queued payloads to the sender one at a time, in order of arrival. After the sender accepts
 * one, transmissionSuccess or transmissionFailed must be called, or nothing more goes out.
 */
#include "messagequeue.h"

#include "logging.h"
#include "ocpptimings.h"

#include <QTimer>

MessageQueue::MessageQueue(Sender sender)
    : m_sender(std::move(sender))
{}

bool MessageQueue::enqueue(const QJsonObject& payload)
{
    // A payload in transit has left the list, so 20 can wait besides it.
    const bool accepted = m_queue.size() < Capacity;
    if (accepted)
        m_queue.append(payload);
    _transmit();
    return accepted;
}

void MessageQueue::transmissionSuccess()
{
    m_inTransit = false;
    _transmit();
}

void MessageQueue::transmissionFailed()
{
    // The failed payload left the queue at hand-over and is not sent again.
    m_inTransit = false;
    QTimer::singleShot(Ocpp::OcppTimings::current().queueFailedRetryMs, &m_timers,
                       [this] { _transmit(); });
}

void MessageQueue::_transmit()
{
    if (m_inTransit) {
        qCInfo(lcMessageQueue) << "_transmit"
                               << "Message already in transit, aborting";
        return;
    }
    if (m_queue.isEmpty()) {
        qCDebug(lcMessageQueue) << "_transmit"
                                << "Message queue is empty, nothing to transmit";
        return;
    }
    // A refused payload stays first, so the retry keeps the order.
    m_inTransit = m_sender(m_queue.first());
    if (m_inTransit) {
        m_queue.removeFirst();
        return;
    }
    QTimer::singleShot(Ocpp::OcppTimings::current().queueRefusedRetryMs, &m_timers,
                       [this] { _transmit(); });
}
