#pragma once

#include "alarmstatus.h"
#include "chargestation.h"
#include "evsemanagertypes.h"
#include "hwmonlocation.h"
#include "indicationtype.h"
#include "ocpptypes.h"
#include "outletconnection.h"
#include "requestedmessage.h"
#include "stopreason.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class Backend;
class HomeAutomation;
class PowerControl;
class ModbusTCPRegister;
class QrHandler;
class MachineState;
class StateMachine;
class ClockTimer;
class StationTemperatureDerating;
class ScheduleManager;

// The charging station: the one entry point through which station logic reaches the outlets,
// the station-wide services and the central system. Towards the central system it is either
// Unregistered (no accepted registration yet, or the connection was lost) or Running
// (registered, or without any central system).
class EmbeddedStation : public QObject, public virtual ChargeStation {
    Q_OBJECT
public:
    explicit EmbeddedStation(QObject* parent = nullptr);
    ~EmbeddedStation() override;

    // The station the start-up built once the settings were read; none before and after.
    static EmbeddedStation* instance();
    // Not owned; nullptr withdraws it.
    static void setInstance(EmbeddedStation* station);

    void enable() override;
    void setInoperative() override;
    void setOperative() override;
    bool isOperative() override;
    bool hasOperativeOutlet() override;
    QString stationIdentity() override;
    void setStationIdentity(const QString& identity) override;
    // Always true: the outlets stop at once and the system manager is asked for a reset 5 s
    // later, and again every 5 s; from the fourth request on at once as well.
    bool reboot() override;
    void upgradeFirmware(const QString& url) override;
    QList<Outlet*> outlets() override;
    Outlet* outlet(int port) override;
    // A null outlet is refused.
    void addOutlet(Outlet* outlet) override;

    // None, with a critical line, while there is no backend; callers handle none.
    Backend* backend();
    // Not owned: the backend's owner hands it over and deletes a replaced one afterwards.
    void setBackend(Backend* backend);
    // None until the deferred set-up has chosen the load-balancing mode, and none when the
    // station services make no controller for it.
    PowerControl* powerController() const { return m_powerController.get(); }
    // The schedule manager the station services attached while the station was built; none
    // without one. Not owned.
    ScheduleManager* scheduleManager() const { return m_scheduleManager; }
    void setScheduleManager(ScheduleManager* schedules) { m_scheduleManager = schedules; }
    int heartbeatInterval() const;
    bool hasBeenRegistered() const { return m_hasBeenRegistered; }
    // In the Running state: registered, or without a central system.
    bool isRunning() const;
    bool isChargeInProgress();
    bool hasChargingOutlet();
    void setUnlockConnectorOnEVSideDisconnect(bool value);
    // The outlets' LEDs and the RFID reader's LEDs.
    void setLightIntensity(int intensity);
    // For every outlet's charge-state machine.
    void setConnectionTimeOut(unsigned seconds);
    void indicate(IndicationType indication);
    void indicate(uchar port, IndicationType indication);
    void registerModbusTcpServerRegisters(ModbusTCPRegister* block);
    void reloadQrCodeParameters();
    OutletConnection* connection() { return &m_connection; }
    // The station's own alarms, published as port 0.
    AlarmStatus* alarmStatus() { return &m_alarmStatus; }

    // The central system's TriggerMessage; connectorId -1 when the request names none. True
    // when the message goes out (shortly after the answer), false when it is refused.
    bool triggerMessage(RequestedMessage message, int connectorId);
    // Test switch: every accepted registration counts as failed.
    void debugAlwaysFail(bool value);
    void forceConnectionLost();
    // Always true: the outlets stop at once and the system manager is asked for a soft reset
    // 5 s later; a daemon still running 15 s after that ends itself.
    bool softReset();
    // Before a firmware reboot: idle outlets take no new sessions, running ones go on.
    void prepareForReboot();
    // At an orderly stop: each running session's progress from the reading at hand, so that the
    // next start closes its record there.
    void storeSessionProgress();
    // At an orderly stop: the outlets keep what they were given, as after a kill; the teardown
    // that follows tells the outlet daemon nothing, in particular not to suspend a charge.
    void releaseOutlets();

    // Raising an alarm that is not yet active, or clearing an active one, reports the station's
    // status to the central system.
    void raiseAlarm(Alarms::AlarmType type);
    void raiseAlarm(Alarms::AlarmType type, const QString& info);
    void clearAlarm(Alarms::AlarmType type);

    // The last board temperature of the first hardware model, while it is recent.
    std::optional<float> recentTemperature(int location) const;
    const StationTemperatureDerating& temperatureDerating() const { return *m_temperatureDerating; }

    // The delay before the load-balancing mode is chosen.
    static constexpr int DeferredSetupDelayMs = 10;

Q_SIGNALS:
    void CSRegistered();
    void CSConnectionLost();
    void rescheduleNeeded();

public Q_SLOTS:
    // The schedule manager's limits onto the outlets and the power controller, then a new
    // division of the current.
    void applyScheduleLimits();
    void setHeartbeatInterval(int heartbeatInterval);
    // Traffic with the central system postpones the next heartbeat, unless one is due today.
    void restartHeartbeatTimer();
    void handleTimeChanged();
    void logMessage(QDateTime timestamp, QString ocpp, QString message);

private Q_SLOTS:
    void enterStateRunning();
    void exitStateRunning();
    void enterStateUnregistered();
    void exitStateUnregistered();
    void _rebootRequestTimedOut();
    void _resetRequestTimedOut();
    void _handleBackendStatusChange(bool success);
    void _notifyWatchdog();
    void _handleBackendConnection();
    void _handleOutletsStateChange(int port, EvseManagerTypes::ChargeState state);
    void _heartbeat();
    void _dailyHeartbeat();
    void _handleOnlineTimeout();
    void _sendBootStatus();
    void _setupScheduleUpdates();
    void _tempUpdate(float temp, HwMon::Location location);
    void _updateOutletsTimeout();
    void _invalidTimeMonitorTimeout();
    void _setupQLBTemperatureOffsets(int revision);

private:
    void _initOutlets();
    void _setupPowerController();
    // A charging report before charging is enabled: it is enabled at once.
    void _noteCarriedOverCharge(EvseManagerTypes::ChargeState state);
    void _disableForInvalidTime();
    // Milliseconds from the deferred set-up to enabling charging.
    int _startDelayMs();
    void _temporaryDisable(StopReason stopReason, int reason);
    void _enableAuthOnAllOtherEVSEWithAuthorizableState(int port);
    void _disableAuthOnAllOtherEVSEWithAuthorizableState(int port);
    void _sendStationStatusNotification(const QString& info = QString());
    // Writes the station's entry of the availability setting.
    void _setStationAvailability(bool operative);
    // Connector 0 with NoError, as the availability changes report it.
    void _sendStationAvailability(Ocpp::ChargePointStatus status);
    void _connectBackend(Backend* backend);
    void _disconnectBackend(Backend* backend);
    bool _isRegistrationAccepted() const;

    QPointer<Backend> m_backend;
    std::unique_ptr<PowerControl> m_powerController;
    ScheduleManager* m_scheduleManager = nullptr;
    std::unique_ptr<HomeAutomation> m_homeAutomation;
    StateMachine* m_stateMachine = nullptr;
    MachineState* m_stateRunning = nullptr;
    MachineState* m_stateUnregistered = nullptr;
    QString m_stationIdentity;
    ClockTimer* m_heartbeatTimer = nullptr;
    ClockTimer* m_dailyHeartbeatTimer = nullptr;
    ClockTimer* m_onlineTimer = nullptr;
    ClockTimer* m_backendConnectionTimer = nullptr;
    ClockTimer* m_watchdogTimer = nullptr;
    ClockTimer* m_outletsUpdateTimer = nullptr;
    // Charging is enabled once, at the end of the delayed start.
    bool m_chargingEnabled = false;
    // A vehicle charged on through this program's restart: the outlet daemon ran on, so this is
    // no return of power that the delayed start spreads out.
    bool m_chargeCarriedOver = false;
    ClockTimer* m_invalidTimeMonitor = nullptr;
    QList<Outlet*> m_outlets;
    bool m_registrationIndicated = false;
    bool m_debugAlwaysFail = false;
    bool m_hasBeenRegistered = false;
    bool m_registrationAccepted = false;
    bool m_dailyHeartbeatDue = false;
    std::uint8_t m_rebootRequests = 0;
    OutletConnection m_connection;
    AlarmStatus m_alarmStatus;
    bool m_modbusTcpServerStarted = false;
    std::unique_ptr<QrHandler> m_qrHandler;
    StationTemperatureDerating* m_temperatureDerating = nullptr;
};
