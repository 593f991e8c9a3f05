/*
 * Provides an outlet without hardware for code that hands out current. Assigning, suspending,
 * pausing and resuming act on the limit store inherited from Outlet, so a test can see their
 * effect there. The remaining operations do nothing or return fixed values, apart from the cable
 * rating and connector type, which are public fields. Change signals come from the separate
 * notifier object that qobject() returns.
 */
#pragma once

#include "outlet.h"

#include <QObject>

// Stands for an outlet's meter: a test emits CurrentChanged on it.
class FakeCurrentNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void CurrentChanged(int port);
};

// An outlet that only keeps its limits: every other operation answers a neutral value. The
// cable rating is what a test sets.
class FakeOutlet : public Outlet {
public:
    // The name goes to the Outlet base. It has no influence on port(), which is 1 for every
    // instance, so several fakes differ by name only.
    explicit FakeOutlet(std::string name = "1")
        : Outlet(std::move(name))
    {}

    int cableRating = 0;
    // Grows by one with each getCableRating() call, so a test can tell whether the rating was
    // asked for again or remembered.
    int cableRatingReads = 0;
    EvseManagerTypes::ConnectorType connector = EvseManagerTypes::ConnectorType::MennekesOutlet;
    // Lives inside the outlet and is destroyed with it, so its address must not be used after the
    // outlet is gone.
    FakeCurrentNotifier meter;

    using Outlet::category;

    void enable() override {}
    void disable() override {}
    void temporaryDisable(StopReason, int, bool) override {}
    void temporaryEnable(int) override {}
    bool isOperative() override { return true; }
    void setInoperative() override {}
    bool isInoperativeOrPending() override { return false; }
    bool isAvailabilityChangePending() override { return false; }
    bool suspend() override
    {
        // The suspension is entered before the assignment is taken away, so at no point between
        // the two calls is the outlet without either limitation.
        setAssignmentLimitation(SUSPENDED);
        removeAssignmentLimitation(LIMIT_ASSIGNMENT);
        return true;
    }
    bool setAssignedCurrent(int amps) override
    {
        // The mirror image of suspend(): the new current is in place before the suspension is
        // lifted. After suspend() and then setAssignedCurrent(10), only the 10 A assignment is
        // left of the two.
        setAssignmentLimitation(LIMIT_ASSIGNMENT, amps);
        removeAssignmentLimitation(SUSPENDED);
        return true;
    }
    bool unlockConnector() override { return true; }
    void stop(StopReason) override {}
    // A manual pause has an entry of its own, which suspend() and setAssignedCurrent() do not
    // touch. An outlet that is paused and then assigned 16 A therefore stays paused until
    // resume().
    void pause() override { setAssignmentLimitation(SUSPENDED_MANUAL); }
    void resume() override { removeAssignmentLimitation(SUSPENDED_MANUAL); }
    bool setPhaseOutput(PhaseOutput) override { return true; }
    Ocpp::StatusNotification statusNotification() override;
    MeterValues sampleMeterValues(ReadingContext) override;
    void setClockAlignedDataInterval(int) override {}
    void setMeterValueSampleInterval(int) override {}
    int minimumCurrent() override { return 6; }
    void setProfileLimit(int) override {}
    bool usesPhase(int) override { return true; }
    bool canUsePhase(int) override { return true; }
    int getCableRating() override
    {
        ++cableRatingReads;
        return cableRating;
    }
    QList<int> contactorCycleCounts() override { return {}; }
    QVariantMap getTemperature() override { return {}; }
    QString getEmPublicKey() override { return {}; }
    void setTemperatureLimit(const HwMon::Location&, int) override {}
    // Read from the inherited limit store, as is fuseLimit(), so these two reflect what a test has
    // set there instead of a constant.
    int ocuTemperatureLimit() override { return limit(LIMIT_OCU_TEMPERATURE); }
    int port() const override { return 1; }
    bool isThreePhase() override { return true; }
    EvseManagerTypes::ChargeState chargeState() const override
    {
        return EvseManagerTypes::ChargeState::Available;
    }
    // There is never a session, so code under test has to cope with null here, as it does for
    // energyMeter(), alarmStatus() and chargeControl().
    ChargeSession* session() override { return nullptr; }
    void setRunningCost(const RunningCostInfo&) override {}
    void setFinalCost(double, QString, QString) override {}
    int transactionId() override { return 0; }
    // Stays 0 whatever has been assigned; look at the limitations to see the result of an
    // assignment.
    int appliedCurrentLimit() override { return 0; }
    int fuseLimit() override { return limit(LIMIT_FUSE); }
    bool hasAlarm(Alarms::AlarmType) override { return false; }
    // Agrees with isThreePhase() and usesPhase(); a change to one of them needs the others changed
    // as well, or the outlet contradicts itself.
    QList<int> phases() override { return {1, 2, 3}; }
    std::optional<double> currentImport() override { return std::nullopt; }
    EnergyMeter* energyMeter() override { return nullptr; }
    std::shared_ptr<EnergyMeterSession> energyMeterSession() override { return {}; }
    int energyMeterCommunicationState() override { return 0; }
    double current(int) override { return 0.0; }
    double currentExport(int) override { return 0.0; }
    void updateTransactionId(int) override {}
    void updateSessionTag(IdToken) override;
    bool remoteStart(QString) override { return false; }
    void raiseAlarm(Alarms::AlarmType) override {}
    void clearAlarm(Alarms::AlarmType) override {}
    qint64 secondsSinceCurrentChange() override { return 0; }
    bool lastTransitionEvseReadyToCharging() override { return false; }
    bool reserveNow(int, QString, QDateTime, QString) override { return false; }
    bool cancelReservation(int) override { return false; }
    bool isReserved() override { return false; }
    std::shared_ptr<IdToken> reservationToken() override { return {}; }
    void _handleUnreasonableStartTime() override {}
    void updateOutletsSession() override {}
    void setLedDimmed(bool) override {}
    bool ledBrightnessFlag() override { return true; }
    void setPendingTxProfile(int) override {}
    AlarmStatus* alarmStatus() override { return nullptr; }
    ChargeControl* chargeControl() override { return nullptr; }
    QString evMacAddress() override { return {}; }
    EvseManagerTypes::ConnectorType connectorType() const override { return connector; }
    // Returns the notifier and not the outlet: connections to CurrentChanged have to be made on
    // this object, and a test emits the signal on meter.
    QObject* qobject() override { return &meter; }
};
