#pragma once

#include "elapsedtimer.h"
#include "energy.h"
#include "stopreason.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

class CostTracker;
class CurrentAssigner;
class EnergyMeterSession;
class MeterReporter;
class OutletContext;
class ReservationSlot;

// The opening and closing of an outlet's session record: a start waits for the signed meter
// and for meter values, a close for the signed meter data; the session's energy limits and the
// correction of a start made while the clock was wrong. A close the station decides while the
// vehicle still draws waits, bounded, for a reading taken once the current stopped.
class SessionLifecycle : public QObject {
    Q_OBJECT
public:
    SessionLifecycle(OutletContext& outlet, MeterReporter& meter, ReservationSlot& reservation,
                     CostTracker& cost, CurrentAssigner& current, QObject* parent = nullptr);

    // Opens the record, or waits with the retry timer until it can. A session resumed after the
    // station's own restart counts from the reading its row was closed at, where the meter's
    // register has not gone below it: the vehicle charged on while the station was away.
    void start(std::optional<Energy> resumeReading = std::nullopt);
    // Closes the open record (waiting for signed data), or gives up a start that waits. A
    // reason replaces the pending one.
    void stop(std::optional<StopReason> reason = std::nullopt);
    // The reason the next close will carry; none leaves the session's own.
    std::optional<StopReason> pendingStopReason() const { return m_pendingStopReason; }
    void clearPendingStopReason() { m_pendingStopReason.reset(); }
    bool isStartPending() const { return m_startRetryTimer.isActive(); }
    bool isClosePending() const { return m_closeTimer.isActive(); }
    // A close the station decided waits for a reading that shows the current stopped.
    bool isStopReadingPending() const { return m_stopReadingTimer.isActive(); }
    // After each report of the outlet daemon, once its readings are stored: a close that waits
    // for the stop reading goes on, and the open record's progress is stored with the last
    // report before progressWrite has passed, so that it is never older than that (a reading
    // that has not moved, once every progressUnchangedWrite).
    void handleReading();
    // At an orderly stop: the open record's progress from the reading at hand, so that the next
    // start closes it there; a stop waiting for its reading closes now, with its own reason.
    void storeProgress();

    // Stored with the session manager; an energy limit reached suspends the outlet.
    void updateProgress();
    // A start made while the clock was not valid moves back by the time counted since.
    void correctStartTime();
    void updateTransactionId(int id);
    int transactionId() const { return m_transactionId; }
    // Decided at the first call, by the port's settings.
    bool hasEnergyMeter();

private:
    bool _isSignedMeterFaulty(const EnergyMeterSession& meterSession);
    bool _awaitsStopReading();
    void _giveUpStart(EnergyMeterSession* meterSession);
    // The closing steps of an open session; the record is handed to the session manager.
    void _close(StopReason reason);
    // What a close leaves behind, also when no session was open.
    void _finish();
    void _writeProgress();

    OutletContext& m_outlet;
    MeterReporter& m_meter;
    ReservationSlot& m_reservation;
    CostTracker& m_cost;
    CurrentAssigner& m_current;
    QTimer m_startRetryTimer;
    QTimer m_closeTimer;
    QTimer m_stopReadingTimer;
    // The meter's reading count when the wait for the stop reading began.
    quint64 m_stopReadingMark = 0;
    // The wait for the stop reading is over for this close.
    bool m_stopReadingSettled = false;
    QElapsedTimer m_sessionElapsed;
    // Since the first attempt of a close that waits for the signed meter data.
    QElapsedTimer m_closeWaitElapsed;
    qint64 m_startWaitSeconds = 0;
    std::optional<bool> m_hasEnergyMeter;
    int m_transactionId = 0;
    std::optional<StopReason> m_pendingStopReason;
    // Since the open record's progress was last stored, and the reading stored then.
    ElapsedTimer m_progressWritten;
    // Since the outlet daemon's last report, and the time between its last two.
    ElapsedTimer m_lastReading;
    qint64 m_readingGapMs = 0;
    std::optional<Energy> m_resumeReading;
    Energy m_progressEnergy;
};
