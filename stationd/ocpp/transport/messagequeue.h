#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>

#include <functional>

// Outgoing request payloads that reach the central system one after the other, never more
// than one awaiting its answer. The sender answers true when it has handed the payload over.
class MessageQueue {
public:
    static constexpr int Capacity = 20;
    using Sender = std::function<bool(const QJsonObject&)>;

    explicit MessageQueue(Sender sender);

    // False, and the payload dropped, when Capacity payloads wait.
    bool enqueue(const QJsonObject& payload);
    void transmissionSuccess();
    // The next payload goes after a pause.
    void transmissionFailed();

    int waiting() const { return int(m_queue.size()); }
    bool isInTransit() const { return m_inTransit; }

    void _transmit();

private:
    Sender m_sender;
    QList<QJsonObject> m_queue;
    bool m_inTransit = false;
    // Parent of the retry timers, so that they go with the queue.
    QObject m_timers;
};
