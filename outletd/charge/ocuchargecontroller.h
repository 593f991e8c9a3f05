#pragma once

#include "chargecontroller.h"
#include "clocktimer.h"
#include "ocudrivertypes.h"
#include "ocuerrorcode.h"

#include <QMap>

class ModbusOcu;

// The charge controller of a port served by an outlet control unit. It turns the unit's CP
// reports into the vehicle's events, the unit's states and error codes into alarms, locks and
// unlocks the cable of a socket outlet, watches how often the contactor engages, lets an idle
// outlet shed a calibration-law error after a grace period, and hands the charge current to
// the unit. Without a control unit it still runs its machine, but reports no cable and
// delivers no command.
class OcuChargeController : public ChargeController {
    Q_OBJECT
public:
    explicit OcuChargeController(int port, QObject* parent = nullptr);
    ~OcuChargeController() override;

    void stopCharging() override;
    void suspendCharging() override;
    void resumeCharging() override;
    quint16 cableRating() override;
    void wake(int value) override;
    bool isEvConnected() override;
    void handleUnlockConnectorCommand() override;

    ModbusOcu* ocu() const { return m_ocu; }

Q_SIGNALS:
    // The unit went on charging while no daemon ran: the session carries on from here.
    void EvChargeAdopted();

protected Q_SLOTS:
    void enterStateSession() override;
    void enterStateAvailable() override;
    void enterStatePause() override;
    void enterStateChargeReady() override;
    void enterStateFaulty() override;
    void enterStateError() override;
    void keepAlive() override;
    void exitStateSession() override;
    void enterStatePenalty() override;
    void _penaltyTimeout() override;
    void _updateCurrentLimit() override;
    void _checkForAlarms() override;

private Q_SLOTS:
    void _autoClearEichrecht();
    void _handleOcuStateChange(int port, OcuState state);
    void _handleCpStateChanged(int port, CpState newCpState, float measuredVoltage);
    void _handleCableConnected(int port);
    void _handleCableRemoved(int port);
    void _handleOcuError(int port, OcuErrorCode errorCode);
    void _clearOcuErrorAlarms();
    void _handleFuseFeedbackChanged(int port, bool state);
    void _handleLockFeedbackChanged(int port, bool state);
    void _handleContactorFeedbackChanged(int port, Phase phase, bool state);
    void _handleFirmwareUpdateFailed(int port);
    void _unlockIfContactorDisengaged();
    void _resetContactorToggleCount();

private:
    void _connectOcu();
    void _applyStartupLock();
    void _lock();
    void _unlock();
    void _offerCurrent(float amperes);
    bool _anyContactorEngaged() const;
    // At the unit's first pilot state of this run; false when there is nothing to carry on.
    bool _adoptKeptCharge();

    ModbusOcu* m_ocu = nullptr;
    ClockTimer m_eichrechtGraceTimer;
    ClockTimer m_unlockPollTimer;
    ClockTimer m_toggleWindowTimer;
    CpState m_lastCpState = CpState::X;
    bool m_allowChargingOnLockError = false;
    bool m_keepCableLocked = false;
    // Decided once the unit has reported what is plugged.
    bool m_startupLockPending = false;
    QMap<Phase, int> m_contactorToggles;
    bool m_excessiveToggleCheck = false;
};
