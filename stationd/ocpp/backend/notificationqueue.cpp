#include "notificationqueue.h"

#include "logging.h"
#include "ocppsetting.h"
#include "ocpptimings.h"

#include <QList>

#include <algorithm>

namespace {
bool sameReport(const Ocpp::StatusNotification& a, const Ocpp::StatusNotification& b)
{
    return a.status == b.status && a.errorCode == b.errorCode && a.vendorId == b.vendorId &&
           a.vendorErrorCode == b.vendorErrorCode && a.info == b.info;
}

bool sameState(const Ocpp::StatusNotification& a, const Ocpp::StatusNotification& b)
{
    return a.status == b.status && a.errorCode == b.errorCode && a.info == b.info;
}
} // namespace

NotificationQueue::NotificationQueue(Sender sender, Gate gate, QObject* parent)
    : QObject(parent)
    , m_sender(std::move(sender))
    , m_gate(std::move(gate))
{
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &ClockTimer::timeout, this, &NotificationQueue::_transmit);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_retryTimer, &ClockTimer::timeout, this, &NotificationQueue::_transmit);
    reSetMinimumStatusDuration();
}

void NotificationQueue::queue(const Ocpp::StatusNotification& notification, bool force)
{
    const int connector = notification.connectorId;
    const auto queued = m_queued.constFind(connector);
    if (!force && queued != m_queued.cend() && sameReport(*queued, notification))
        return;
    if (m_gate && !m_gate()) {
        qCWarning(lcBackendNq) << "queue"
                               << "Has never been registered, or unreasonable system time. "
                                  "Skipping status";
        return;
    }
    m_queued.insert(connector, notification);
    const auto sent = m_lastSent.constFind(connector);
    // Back where the central system stands: nothing to send for this connector. While another
    // record of it is in flight the central system will hold that one, so this one must go.
    if (!force && sent != m_lastSent.cend() && sameState(*sent, notification) &&
        m_sendState.value(connector) != Sending) {
        if (m_sendState.value(connector) == Waiting)
            m_sendState.insert(connector, Sent);
        m_due.remove(connector);
        _scheduleWait();
        return;
    }
    m_sendState.insert(connector, Waiting);
    if (notification.errorCode == Ocpp::ChargePointErrorCode::NoError) {
        m_due.insert(connector, Clock::steadyMs() + m_waitMs);
        _scheduleWait();
    } else {
        m_due.remove(connector);
        _transmit();
    }
}

void NotificationQueue::_transmit()
{
    // Each connector whose report is due, taken apart first: the sender may come back here.
    const qint64 now = Clock::steadyMs();
    QList<int> due;
    for (auto it = m_sendState.cbegin(); it != m_sendState.cend(); ++it) {
        const auto until = m_due.constFind(it.key());
        if (it.value() == Waiting && (until == m_due.cend() || *until <= now))
            due << it.key();
    }
    bool refused = false;
    for (const int connector : std::as_const(due)) {
        if (m_sendState.value(connector) != Waiting)
            continue;
        m_due.remove(connector);
        m_sendState.insert(connector, Sending);
        const Ocpp::StatusNotification notification = m_queued.value(connector);
        const QString uniqueId = m_sender(notification);
        if (uniqueId.isEmpty()) {
            // It waits for the retry, not for a timer that would find it due again at once.
            m_sendState.insert(connector, Waiting);
            refused = true;
            continue;
        }
        qCDebug(lcBackendNq) << "_transmit" << connector << "Sending...";
        m_inFlight.insert(uniqueId, {connector, notification});
        m_linkDown = false;
    }
    if (refused) {
        // Once for the whole outage, not once per retry.
        if (!m_linkDown)
            qCInfo(lcBackendNq) << "_transmit"
                                << "Link not ready, the reports wait for it";
        m_linkDown = true;
        _retryLater();
    }
    _scheduleWait();
}

void NotificationQueue::transmissionSuccess(const QString& uniqueId)
{
    qCInfo(lcBackendNq) << "transmissionSuccess";
    const auto found = m_inFlight.constFind(uniqueId);
    if (found == m_inFlight.cend())
        return;
    const InFlight done = *found;
    m_inFlight.erase(found);
    // What the central system now holds is the record sent, even when a newer one waits.
    m_lastSent.insert(done.connectorId, done.notification);
    if (m_sendState.value(done.connectorId) == Sending) {
        m_sendState.insert(done.connectorId, Sent);
        qCDebug(lcBackendNq) << "transmissionSuccess" << done.connectorId << "Sending done";
    }
    if (m_sendState.values().contains(Waiting))
        _transmit();
}

void NotificationQueue::transmissionFailure(const QString& uniqueId)
{
    const auto found = m_inFlight.constFind(uniqueId);
    if (found != m_inFlight.cend()) {
        if (m_sendState.value(found->connectorId) == Sending)
            m_sendState.insert(found->connectorId, Waiting);
        m_inFlight.erase(found);
    }
    _retryLater();
}

void NotificationQueue::reSetMinimumStatusDuration()
{
    const int seconds = Ocpp::setting(Setting::MinimumStatusDuration).toInt();
    m_waitMs = std::max(seconds, 0) * Ocpp::OcppTimings::current().intervalSecondMs;
    // A running wait starts again with the new length.
    const qint64 due = Clock::steadyMs() + m_waitMs;
    for (qint64& connectorDue : m_due)
        connectorDue = due;
    _scheduleWait();
}

void NotificationQueue::_scheduleWait()
{
    // Only a waiting connector has a wait of its own; one past due is tried by the next step.
    qint64 earliest = -1;
    for (auto it = m_due.begin(); it != m_due.end();) {
        if (m_sendState.value(it.key()) != Waiting) {
            it = m_due.erase(it);
            continue;
        }
        if (earliest < 0 || it.value() < earliest)
            earliest = it.value();
        ++it;
    }
    if (earliest < 0) {
        m_waitTimer.stop();
        return;
    }
    m_waitTimer.start(int(std::max<qint64>(earliest - Clock::steadyMs(), 0)));
}

void NotificationQueue::_retryLater()
{
    if (!m_retryTimer.isActive())
        m_retryTimer.start(Ocpp::OcppTimings::current().statusRetryMs);
}
