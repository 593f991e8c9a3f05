#pragma once

#include "secctypes.h"

#include <QObject>
#include <QVariantMap>

#include <chrono>

class QTimer;

// Keeps the schedules proposed to the vehicle, runs the one it selected entry by entry, and
// tells the current the entry in force allows.
class ChargeScheduleHandler : public QObject {
    Q_OBJECT
public:
    // Progress of the high-level session; the scheduler sets Paused and Proposed.
    enum StateValue {
        Idle = 0,
        SelectionHandled = 1,
        Paused = 2,
        EndedWhilePaused = 3,
        Ended = 6,
        Proposed = 7,
    };

    explicit ChargeScheduleHandler(QObject* parent = nullptr);

    static QVariantMap makeEntry(uint start, double maxChargePower, uint duration,
                                 bool withDuration);
    void setProposedSchedule(uchar id, const SeccTypes::PowerSchedules_t& entries);
    SeccTypes::ChargingSchedules_t proposedSchedules() const { return m_proposed; }
    SeccTypes::PowerSchedules_t runningSchedule() const { return m_running; }
    // Amperes at 230 V of the entry in force; 0 without one.
    int currentLimit() const;
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    // Whether the entry in force is being timed.
    bool isTiming() const;

    // Turns what is left of the running schedule into the proposal of its id.
    void reduceAndProposeSchedule();
    // Starts timing the entry in force.
    void handleUpdatedSchedule();

public Q_SLOTS:
    void runProposedSchedule(uchar selectedId, SeccTypes::PowerSchedules_t evProfile);

Q_SIGNALS:
    void ScheduleUpdated();
    void SchedulesEnded();

private Q_SLOTS:
    void _handleScheduleTimeout();
    void _handleTimerStep();

private:
    // Schedule seconds left of the entry in force, whole.
    qint64 _secondsLeft() const;
    void _armForSeconds(qint64 seconds);
    void _armNextStep();

    QTimer* m_timer;
    SeccTypes::ChargingSchedules_t m_proposed;
    uchar m_runningId = 0;
    SeccTypes::PowerSchedules_t m_running;
    int m_state = Idle;
    std::chrono::steady_clock::time_point m_entryEnd{};
};
