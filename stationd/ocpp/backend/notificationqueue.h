#pragma once

#include "clocktimer.h"
#include "ocpptypes.h"

#include <QMap>
#include <QObject>

#include <functional>

// Which connector status reports reach the central system, and when: repeats are dropped,
// error-free changes wait for the minimum status duration so that a connector passing through
// short states reports only where it settled, errors go at once, and a transmit step sends every
// report that is due in ascending connector order. Each connector's wait runs from its own last
// change, so what other connectors do never holds a report back longer, nor sends it sooner.
// Reports the link cannot take wait for the retry timer. Each report in flight is tracked by its
// message id, so that its answer confirms that connector only.
class NotificationQueue : public QObject {
    Q_OBJECT
public:
    enum SendState : int {
        Waiting = 0,
        Sending = 1,
        Sent = 2,
    };

    // The sender returns the message id of the report handed over, empty when it could not.
    using Sender = std::function<QString(const Ocpp::StatusNotification&)>;
    // Whether reports may be kept at all: the station has been registered once and the clock
    // is reasonable.
    using Gate = std::function<bool()>;

    NotificationQueue(Sender sender, Gate gate, QObject* parent = nullptr);

    void queue(const Ocpp::StatusNotification& notification, bool force);
    void transmissionSuccess(const QString& uniqueId);
    // The report went wrong: its connector waits again, and the next step comes after a pause.
    void transmissionFailure(const QString& uniqueId);
    void reSetMinimumStatusDuration();

    int sendState(int connectorId) const { return m_sendState.value(connectorId, -1); }
    bool isWaiting() const { return m_waitTimer.isActive(); }

public Q_SLOTS:
    void _transmit();

private:
    struct InFlight {
        int connectorId;
        Ocpp::StatusNotification notification;
    };

    void _retryLater();
    // The wait timer runs to the earliest moment a waiting connector is due.
    void _scheduleWait();

    Sender m_sender;
    Gate m_gate;
    QMap<int, Ocpp::StatusNotification> m_queued;
    QMap<int, Ocpp::StatusNotification> m_lastSent;
    QMap<int, int> m_sendState;
    QMap<QString, InFlight> m_inFlight;
    // When each waiting error-free record is due, on the monotonic clock in ms.
    QMap<int, qint64> m_due;
    int m_waitMs = 0;
    // The last send was refused: the link is down, and has been said to be.
    bool m_linkDown = false;
    ClockTimer m_waitTimer;
    ClockTimer m_retryTimer;
};
