#pragma once

#include "alarmstatus.h"
#include "availabilitycontrol.h"
#include "chargesession.h"
#include "costtracker.h"
#include "currentassigner.h"
#include "energymeter.h"
#include "meterreporter.h"
#include "metervalues.h"
#include "outlet.h"
#include "outletcontext.h"
#include "reservationslot.h"
#include "runningcostinfo.h"
#include "sessionauthorization.h"
#include "sessionlifecycle.h"
#include "setting.h"
#include "settingvalue.h"
#include "storeoutletsettings.h"

#include <QMap>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

class AuthorizationHandler;
class ChargeControl;
class Backend;
class EmbeddedStation;
class OutletConnection;
class OutletTemperatureDerating;
class StationServices;

// The station controller's model of one outlet. It reaches the outlet daemon through its own
// OutletConnection and follows its per-port settings.
class EmbeddedOutlet : public QObject, public Outlet, private OutletContext {
    Q_OBJECT
public:
    EmbeddedOutlet(EmbeddedStation* station, int port);
    // Takes the connection; station is the parent.
    EmbeddedOutlet(QObject* station, OutletConnection* connection, int port);
    ~EmbeddedOutlet() override;

    void enable() override;
    void disable() override;
    void temporaryDisable(StopReason stopReason, int reason, bool stopSessionNow) override;
    void temporaryEnable(int reason) override;
    bool isOperative() override;
    void setInoperative() override;
    bool isInoperativeOrPending() override;
    bool isAvailabilityChangePending() override;
    bool start();
    bool suspend() override;
    bool setAssignedCurrent(int amps) override;
    bool unlockConnector() override;
    void stop(StopReason reason) override;
    void pause() override;
    void resume() override;
    bool setPhaseOutput(PhaseOutput output) override;
    void holdAssignment(std::chrono::milliseconds lease, int fallbackCurrent,
                        PhaseOutput fallbackOutput) override;
    Ocpp::StatusNotification statusNotification() override;
    MeterValues sampleMeterValues(ReadingContext context) override;
    void setClockAlignedDataInterval(int seconds) override;
    void setMeterValueSampleInterval(int seconds) override;
    int minimumCurrent() override;
    void setProfileLimit(int amps) override;
    bool usesPhase(int phase) override;
    bool canUsePhase(int phase) override;
    int getCableRating() override;
    QList<int> contactorCycleCounts() override;
    QVariantMap getTemperature() override;
    QString getEmPublicKey() override;
    void setTemperatureLimit(const HwMon::Location& location, int amps) override;
    int ocuTemperatureLimit() override;
    // Whole seconds since the last derating update; 0 before the first.
    qint64 secondsInState();
    int port() const override;
    bool isThreePhase() override;
    EvseManagerTypes::ChargeState chargeState() const override;
    bool stateKnown() const override { return m_stateReported; }
    void setChargeState(EvseManagerTypes::ChargeState state);
    ChargeSession* session() override;
    int getAuthMode() override;
    void setRunningCost(const RunningCostInfo& info) override;
    void setFinalCost(double cost, QString priceText, QString qrCodeText) override;
    CostInformationTypes::FinalCost finalCost();
    void clearFinalCost();
    int transactionId() override;
    int appliedCurrentLimit() override;
    int fuseLimit() override;
    bool hasAlarm(Alarms::AlarmType alarm) override;
    QList<int> phases() override;
    std::optional<double> currentImport() override;
    EnergyMeter* energyMeter() override;
    std::shared_ptr<EnergyMeterSession> energyMeterSession() override;
    int energyMeterCommunicationState() override;
    double current(int phase) override;
    double currentExport(int phase) override;
    void updateTransactionId(int id) override;
    void updateSessionTag(IdToken token) override;
    bool remoteStart(QString idTag) override;
    void raiseAlarm(Alarms::AlarmType alarm) override;
    void clearAlarm(Alarms::AlarmType alarm) override;
    // Whole seconds in the present charge state.
    qint64 secondsSinceCurrentChange() override;
    bool lastTransitionEvseReadyToCharging() override;
    bool reserveNow(int id, QString tag, QDateTime expiry, QString parentTag) override;
    bool cancelReservation(int id) override;
    bool isReserved() override;
    std::shared_ptr<IdToken> reservationToken() override;
    void _handleUnreasonableStartTime() override;
    void updateOutletsSession() override;
    // At an orderly stop: the running session's progress from the reading at hand.
    void storeSessionProgress();
    // At an orderly stop: the outlet daemon is told nothing more, as after a kill.
    void release();
    // The station's power controller is set up: a session found running before is taken up.
    void takeUpPendingSession();
    // Whether this outlet takes authorizations now; its LEDs are dimmed to half while not.
    void setLedDimmed(bool full) override;
    bool ledBrightnessFlag() override;
    int firstPhase();
    int pendingTxProfile();
    void setPendingTxProfile(int pending) override;
    AlarmStatus* alarmStatus() override;
    ChargeControl* chargeControl() override;
    QString evMacAddress() override;

    EvseManagerTypes::ConnectorType connectorType() const override { return m_connectorType; }
    QObject* qobject() override { return &m_energyMeter; }
    QList<int> meterPhaseOrder() const { return m_current.meterPhaseOrder(); }
    bool plugLockEngine() const { return m_plugLockEngine; }
    bool keepCableLocked() const { return m_keepCableLocked; }
    int meterValueSampleInterval() const { return m_meter.meterValueSampleInterval(); }
    int clockAlignedDataInterval() const { return m_meter.clockAlignedDataInterval(); }
    const QTimer& sampledMeterValuesTimer() const { return m_meter.sampledTimer(); }
    const QTimer& alignedMeterValuesTimer() const { return m_meter.alignedTimer(); }
    // Transaction.Begin meter values wait for their transaction id and import register.
    bool isTransactionBeginPending() const { return m_meter.isTransactionBeginPending(); }
    const MeterValues& transactionBeginMeterValues() const
    {
        return m_meter.transactionBeginValues();
    }
    const std::optional<RunningCostInfo>& runningCost() const { return m_cost.runningCost(); }
    const QTimer& runningCostReportTimer() const { return m_cost.reportTimer(); }
    const QTimer& runningCostNextPeriodTimer() const { return m_cost.nextPeriodTimer(); }
    const QTimer& runningCostTriggerTimer() const { return m_cost.triggerTimer(); }
    const OutletTemperatureDerating& temperatureDerating() const { return *m_temperatureDerating; }

    // The phase names "NC", "L1", "L2", "L3" ("N/A" for any other) joined by commas.
    static QString phaseOrderText(const QList<int>& phases);
    // Milliseconds until the next whole multiple of the interval counted from midnight.
    static qint64 clockAlignedDelayMs(qint64 intervalMs, qint64 msSinceMidnight);

    // The reason the next session close will carry; none leaves the session's own.
    std::optional<StopReason> pendingStopReason() const { return m_lifecycle.pendingStopReason(); }
    // TemporaryDisableReason flags now set.
    int temporarilyDisabledReasons() const { return m_availability.temporaryReasons(); }

    // Whether the vehicle draws current on each phase (1 to 3), as last judged from the meter.
    QMap<int, bool> phaseUsable() const { return m_current.phaseUsable(); }
    // A session start waits for the signed meter or for meter values.
    bool isSessionStartPending() const { return m_lifecycle.isStartPending(); }
    // A session close waits for the signed meter data.
    bool isSessionClosePending() const { return m_lifecycle.isClosePending(); }

    // The tag the current or next session carries; an empty token when there is none.
    std::shared_ptr<IdToken> authorizedTag() const { return m_authorization.authorizedTag(); }
    // The id of the last reservation, kept after it ended.
    int reservationId() const { return m_reservation.id(); }
    // Invalid while there is no reservation.
    QDateTime reservationExpiry() const { return m_reservation.expiry(); }
    const QTimer& reservationTimer() const { return m_reservation.timer(); }
    // A long reservation is waited for in steps of at most this length; tests shorten it.
    static void setReservationTimerStep(std::chrono::milliseconds step);
    static constexpr std::chrono::milliseconds DefaultReservationTimerStep =
        ReservationSlot::DefaultTimerStep;

public Q_SLOTS:
    // Any outlet has used its tag: one still waiting in Authorized gives its authorization up.
    void handleTagConsumed();
    // The central system's registration came or went.
    void handleBackendStatusChanged(bool online);

Q_SIGNALS:
    void tagConsumed();
    void scheduleStart();
    void outletStateChanged(int port, EvseManagerTypes::ChargeState state);
    void temperatureUpdated(float temperature, HwMon::Location location);
    void gotOcuRevision(int revision);

private Q_SLOTS:
    void _handleActiveAlarmsChanged(int port, QList<Alarms::AlarmType> alarms);
    void _handleAlarmStatusChanged();
    void _handleOutletUpdate(int port, QVariantMap values);
    void _handleMeterError(int port, QString text);
    void _handleMeterDetected(int port, int iddcode);
    // The meter reporter's sends, kept as slots that can be invoked by name.
    void _sendMetervaluesTransactionBegin();
    void _sendSampledMeterValues();
    void _sendAlignedMeterValues();
    void _sendStatusNotification();
    void _sendStatusNotification(QString info);
    void _onSettingUpdated(Setting::Type setting, SettingValue value);
    bool _handleEvConnected(int port);
    void _handleEvDisconnected(int port);

private:
    // What the outlet's features see of it.
    const QLoggingCategory& logCategory() const override;
    StationServices& services() override { return m_services; }
    OutletSettings& settings() override { return m_settings; }
    const SystemClock& clock() const override;
    ChargeSession& chargeSession() override;
    EnergyMeter& meter() override;
    void sendMeterValues(ReadingContext context) override;
    void sendStatusNotification() override;
    void refreshLedState() override;
    void setOutletEnabled(bool enabled) override;
    void stopSession(std::optional<StopReason> reason) override;
    Backend* backend() override;
    bool hasEnergyMeter() override;
    int appliedCurrent() const override;
    std::optional<float> sampledTemperature() override;
    void setDaemonAlarm(Alarms::AlarmType alarm, bool on) override;
    void setLimit(LimitationType kind, int amps) override;
    void removeLimit(LimitationType kind) override;
    bool hasLimit(LimitationType kind) const override;
    int limitOf(LimitationType kind) const override;
    int lowestLimit() const override;
    bool assignCurrent(int amps) override;
    void setCharging(bool charging) override;
    void updateSessionEnergy() override;
    void requestSchedule() override;
    std::chrono::steady_clock::time_point chargeStateSince() const override;
    void sessionFinished() override;
    void applySessionTag() override;
    void signalAuthorization(bool authorized) override;
    void vehicleConnected() override;
    bool isDaemonLinkValid() override;
    void indicate(int indication) override;

    Setting _perPort(Setting port1, Setting port2) const;
    void _readSettings();
    void _determinePhaseOrder();
    // The station's central-system link; none, with a critical line, while there is none.
    Backend* _backend();
    void _evDisconnected();
    void _refreshLedState();
    // The daemon's answer at start: a vehicle plugged in before it is not announced again.
    void _takePresentVehicle(const QVariantMap& status);

    QObject* m_station;
    // What the outlet and its features reach beyond it, as installed when the outlet is built.
    StationServices& m_services;
    StoreOutletSettings m_settings;
    // Temperature polling and derating; a child.
    OutletTemperatureDerating* m_temperatureDerating = nullptr;
    ChargeSession m_session;
    EvseManagerTypes::ChargeState m_chargeState = EvseManagerTypes::ChargeState::Available;
    bool m_stateReported = false;
    // A session found running before the station's power controller was set up.
    bool m_adoptionPending = false;
    // The daemon has told of a plug or unplug since this start.
    bool m_vehicleEventSeen = false;
    EvseManagerTypes::ConnectorType m_connectorType = EvseManagerTypes::ConnectorType::Schuko;
    int m_port;
    OutletConnection* m_connection;
    // After the connection, which it listens to before the outlet does.
    EnergyMeter m_energyMeter;
    AlarmStatus m_alarmStatus;
    bool m_keepCableLocked = false;
    bool m_plugLockEngine = false;
    bool m_startedChargingFromEvseReady = false;
    std::chrono::steady_clock::time_point m_chargeStateSince{};
    // The outlet's features: each sees the outlet as its OutletContext and the features
    // declared before it that it works with.
    CostTracker m_cost{*this};
    ReservationSlot m_reservation{*this};
    AvailabilityControl m_availability{*this};
    MeterReporter m_meter{*this};
    CurrentAssigner m_current{*this, m_port};
    SessionLifecycle m_lifecycle{*this, m_meter, m_reservation, m_cost, m_current};
    SessionAuthorization m_authorization{*this, m_reservation, m_availability};
    // Last: it acts on the outlet's connection and its features.
    std::unique_ptr<ChargeControl> m_chargeControl;
};
