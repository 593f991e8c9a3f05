#pragma once

#include "alarmstatus.h"
#include "clocktimer.h"
#include "cpstate.h"
#include "elapsedtimer.h"
#include "energymetersessiontypes.h"
#include "evsemanagertypes.h"
#include "outletlogging.h"
#include "setting.h"
#include "settingvalue.h"

#include <QObject>
#include <QVariantMap>

#include <array>
#include <optional>

class EnergyMeter;
class Led;
class PlatformDriver;
class MachineState;
class StateMachine;

// The charge controller of one outlet: a state machine that follows the outlet through
// availability, vehicle connection, authorization and the charging session, the supervision
// that stops or holds charging (overcurrent, contactor, fuse, control unit, charge-break loop,
// proximity pilot), and the outlet's status and commands. It is the one place that switches the
// outlet's contactor and sets its LED state. The derived controllers supply what the board
// reports about the vehicle; commands act by emitting the controller's own signals, which the
// machine turns into transitions.
class ChargeController : public QObject {
    Q_OBJECT
public:
    // Port 1-based; reads the outlet's settings and starts the machine, whose first
    // configuration is entered when the event loop next runs.
    explicit ChargeController(int port, QObject* parent = nullptr);
    ~ChargeController() override;

    // The charge state the outlet reports, from the machine's active configuration.
    virtual EvseManagerTypes::ChargeState getChargeState();
    // Make the outlet operative or inoperative; a later return to Normal lands likewise.
    virtual void enable();
    virtual void disable();
    // Stop the energy flow and end the session.
    virtual void stopCharging() = 0;
    // Pause the session; nothing outside a session or during a penalty.
    virtual void suspendCharging();
    virtual void resumeCharging() = 0;
    // Rating of the plugged cable in A.
    virtual quint16 cableRating() = 0;
    virtual void wake(int value) = 0;
    // The control pilot shows a vehicle.
    virtual bool isEvConnected() = 0;
    // What the outlet may deliver: the fuse rating until a current is first assigned, then the
    // assigned current, never above the fuse rating. Supervision and the status judge by it.
    virtual quint16 assignedCurrent();
    // What the vehicle is offered: the assigned current, never above the fuse rating, and 0 A
    // until the station has assigned one.
    quint16 offeredCurrent();
    virtual void handleUnlockConnectorCommand();

    // Emits OutletUpdate with the meter's values and the outlet's own keys.
    void publishStatus();

    int port() const { return m_port; }
    EvseManagerTypes::ConnectorType connectorType() const { return m_connectorType; }
    // Empty until the station controller first assigns a current.
    std::optional<quint16> availableCurrent() const { return m_availableCurrent; }
    bool fuseOk() const;
    CpState cpState() const;
    AlarmStatus& alarmStatus() { return m_alarms; }
    // Null, with a critical line, when the outlet has no meter.
    EnergyMeter* energyMeter() const;
    std::array<quint8, 3> connections() const { return m_connections; }
    void setConnections(quint8 first, quint8 second, quint8 third);

    void authorizeSession();
    void deAuthorizeSession();
    // Before the vehicle is seen on an authorized port, the session opens as it arrives.
    void startSession();
    void invalidate();
    // Holds the port's hardware in reset for a moment.
    void reset();
    void setAvailableCurrent(quint16 current);
    // A current as the bus carries it: refused (false, logged) when negative or not a number,
    // cut to whole amperes and to the fuse rating.
    bool assignCurrent(double amperes);
    void setPhaseOutput(int phases);
    void setUnlockConnectorOnEvSideDisconnect(bool unlock);
    // Whether the end of a session may unlock the connector.
    bool connectorUnlockAllowed() const;
    // A node-manager indication; values without an LED indication are ignored.
    void indicate(int indication);
    void setLedIntensity(int intensity);
    // A session energy limit in kWh; 0 means none.
    void setMaxEnergy(double kilowattHours) { m_maxEnergy = kilowattHours; }

    void initEnergyMeterSession(const QVariantMap& parameters);
    void startEnergyMeterSession(const QVariantMap& parameters);
    void stopEnergyMeterSession();
    void acknowledgeOpenChargeMeterFileReceived();

    void raiseAlarm(Alarms::AlarmType alarm);
    // Leaving Faulty when the last alarm goes.
    void clearAlarm(Alarms::AlarmType alarm);
    // Raising also faults the outlet.
    void setAlarmState(Alarms::AlarmType alarm, bool active);

public Q_SLOTS:
    // The outlet meter has a new reading: judges the largest phase current.
    void handleNewReading();
    void handleFuseStateChanged(int port, bool isOk);
    void handleContactorFeedbackStateChanged(int port, bool voltagePresent);
    void handleEVOverDrawCurrent(float current);
    void handleMcuTimeOutError();

Q_SIGNALS:
    void EvseEnabled();
    void EvseDisabled();
    void EvseInvalidated();
    void EvseAuthorized();
    void EvseStartSession();
    void EvseUpdating();
    void EvseUpdateFinished();
    void EvseFaulted();
    void EvseFaultsCleared();
    void EvseError();
    void EvseErrorsCleared();
    void EvseSuspend();
    void EvseResume();
    void EvseDeauthorized();
    void EvseStopSession();
    void CableConnected();
    void CableRemoved();
    void EvDetected();
    void EvDisappeared();
    void EvChargeRequested();
    void EvChargeCompleted();
    void EvOverCurrent();
    void DisconnectSignal();
    void OutletUpdate(uchar port, const QVariantMap& properties);
    void meterDetected(uchar port, int idCode);
    void meterError(int port, const QString& alarm);
    void EnergyMeterSessionStateChanged(int port, EnergyMeterSessionTypes::EnergyMeterState state);
    void OpenChargeMeterFileReady(uchar port);

protected Q_SLOTS:
    virtual void enterStateNormal();
    virtual void exitStateNormal();
    virtual void enterStateFaulty();
    virtual void exitStateFaulty();
    virtual void enterStateError();
    virtual void exitStateError();
    virtual void enterStateUpdating();
    virtual void exitStateUpdating();
    virtual void enterStateEnabled();
    virtual void exitStateEnabled();
    virtual void enterStateDisabled();
    virtual void exitStateDisabled();
    virtual void enterStateAvailable();
    virtual void exitStateAvailable();
    virtual void enterStateSession();
    virtual void exitStateSession();
    virtual void enterStateConnected();
    virtual void exitStateConnected();
    virtual void enterStateAuthenticated();
    virtual void exitStateAuthenticated();
    virtual void enterStateInvalid();
    virtual void exitStateInvalid();
    virtual void enterStateFinished();
    virtual void exitStateFinished();
    virtual void enterStateVehicleMissing();
    virtual void exitStateVehicleMissing();
    virtual void enterStateActiveCharging();
    virtual void exitStateActiveCharging();
    virtual void enterStatePause();
    virtual void exitStatePause();
    virtual void enterStateVehicleReady();
    virtual void exitStateVehicleReady();
    virtual void enterStatePenalty();
    virtual void exitStatePenalty();
    virtual void enterStateChargeReady();
    virtual void exitStateChargeReady();

    // The 2-second housekeeping tick: contactor and energy checks, status; then re-armed.
    virtual void keepAlive();
    // The penalty is over: resuming and charging are allowed again, and the assigned current
    // is offered again.
    virtual void _penaltyTimeout();
    // A new current is in force.
    virtual void _updateCurrentLimit();
    // Takes the fuse and control-unit state from the platform, then faults the outlet or
    // clears its faults.
    virtual void _checkForAlarms();

protected:
    // For the derived controllers' own supervision.
    void countPpChange();
    void countCbcEvent();
    void resetCbcCount() { m_cbcCount = 0; }
    void _checkCBCLoop();
    // While it runs, the session may neither resume nor charge.
    bool penaltyActive() const;
    PlatformDriver* platform() const;
    bool zeReady() const;
    // The outlet's setting of port 1 for port 1, of port 2 for every other port.
    SettingValue outletSetting(Setting port1, Setting port2) const;
    static SettingValue setting(Setting key);

    const int m_port;
    StateMachine* m_stateMachine;
    MachineState* m_normal;
    MachineState* m_faulty;
    MachineState* m_error;
    MachineState* m_updating;
    MachineState* m_enabled;
    MachineState* m_disabled;
    MachineState* m_available;
    MachineState* m_connected;
    MachineState* m_authenticated;
    MachineState* m_connectedAuthorized;
    MachineState* m_invalid;
    MachineState* m_finished;
    MachineState* m_session;
    MachineState* m_pause;
    MachineState* m_activeCharging;
    MachineState* m_vehicleReady;
    MachineState* m_penalty;
    MachineState* m_chargeReady;
    // Null when the vehicle leaving ends the session.
    MachineState* m_vehicleMissing = nullptr;

    ClockTimer* m_penaltyTimer;
    ClockTimer* m_highOvercurrentTimer;
    ClockTimer* m_criticalOvercurrentTimer;
    int m_penaltyCount = 0;
    ClockTimer* m_contactorFaultTimer;
    ClockTimer* m_contactorRecoveryTimer;
    ClockTimer* m_ppChangeWindowTimer;
    ClockTimer* m_ppCooldownTimer;
    int m_ppChangeCount = 0;
    // Overcurrent is not judged for a while after start and after a newly applied current.
    ElapsedTimer m_uptime;
    // 0 when not set.
    quint16 m_fuseRating = 0;
    std::optional<quint16> m_availableCurrent;
    // The last current handed to the platform, kept by the derived controllers.
    quint16 m_appliedCurrent = 0;
    float m_lastOvercurrent = 0;
    EvseManagerTypes::ConnectorType m_connectorType = EvseManagerTypes::ConnectorType::Schuko;
    EnergyMeterType m_energyMeterType = EnergyMeterType::NoMeter;
    AlarmStatus m_alarms{lcOutlet};
    double m_maxEnergy = 0;
    EnergyMeter* m_energyMeter = nullptr;
    Led* m_led = nullptr;
    bool m_sessionActive = false;
    bool m_operative = false;
    bool m_contactorCheckEnabled = false;
    bool m_fuseCheckEnabled = false;
    std::array<quint8, 3> m_connections{};
    bool m_unlockOnEvSideDisconnect = false;
    bool m_evDisappeared = false;
    int m_cbcCount = 0;
    ElapsedTimer m_cbcFirstEvent;
    bool m_cbcLoopCheckEnabled = false;

private Q_SLOTS:
    void _contactorCheck();
    void _handleContactorFailure();
    void _handleContactorRecovery();
    void _energyCheck();
    void _handleReset();
    void _handleEvDisappeared();
    void _handleEvDetected();
    void _checkFrequentPPChanges();
    void _frequentPPCooldown();
    void _handleMeterFault(Alarms::AlarmType alarm);
    void _relayMeterDetected(int idCode);
    void _relayMeterError(const QString& alarm);
    void _relayMeterSessionState(EnergyMeterSessionTypes::EnergyMeterState state);
    void _relayOcmfReady();

private:
    void _readSettings();
    void _buildStates();
    void _addTransitions(bool penaltyMode);
    void _connectMeter();
    bool _connectMeterSignal(const char* signal, const char* slot, Qt::ConnectionType type);
    void _setLed(EvseManagerTypes::ChargeState state);
    void _setContactor(bool closed);
    bool _contactorMismatch();
    // The fuse rating, 16 A when none is set.
    quint16 _fuseLimit();

    // A start asked for while authorized but before the vehicle was seen here: the station
    // controller may see the vehicle first, and asks only once.
    bool m_startAwaitsVehicle = false;
};
