#pragma once

#include "chargesession.h"
#include "outlet.h"
#include "setting.h"
#include "settingvalue.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>

class EmbeddedStation;
class OutletConnection;

// The station controller's model of one outlet. It reaches the outlet daemon through its own
// OutletConnection and follows its per-port settings.
class EmbeddedOutlet : public QObject, public Outlet {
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
    bool start() override;
    bool suspend() override;
    bool setAssignedCurrent(int amps) override;
    bool unlockConnector() override;
    void stop(StopReason reason) override;
    void pause() override;
    void resume() override;
    bool setPhaseOutput(PhaseOutput output) override;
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
    qint64 secondsInState() override;
    int port() const override;
    void setDebugFlag(int flag) override;
    bool isThreePhase() override;
    EvseManagerTypes::ChargeState chargeState() const override;
    void setChargeState(EvseManagerTypes::ChargeState state) override;
    ChargeSession* session() override;
    void handleMeterValues(const MeterValues& values) override;
    // The connector kind by its number.
    int cpState() override;
    void setCpState(int state) override;
    int getAuthMode() override;
    void setFinalCost(double cost, QString priceText, QString qrCodeText) override;
    CostInformationTypes::FinalCost finalCost() override;
    void clearFinalCost() override;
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
    int returnsZero() override;
    void _handleUnreasonableStartTime() override;
    void updateOutletsSession() override;
    // Whether this outlet takes authorizations now; its LEDs are dimmed to half while not.
    void setLedDimmed(bool full) override;
    bool ledBrightnessFlag() override;
    int firstPhase() override;
    int pendingTxProfile() override;
    void setPendingTxProfile(int pending) override;
    AlarmStatus* alarmStatus() override;
    OutletStateMachine* stateMachine() override;
    QString evMacAddress() override;

    EvseManagerTypes::ConnectorType connectorType() const { return m_connectorType; }
    QList<int> meterPhaseOrder() const { return m_meterPhaseOrder; }
    bool plugLockEngine() const { return m_plugLockEngine; }
    bool keepCableLocked() const { return m_keepCableLocked; }
    int meterValueSampleInterval() const { return m_meterValueSampleInterval; }
    int clockAlignedDataInterval() const { return m_clockAlignedDataInterval; }
    const QTimer& sampledMeterValuesTimer() const { return *m_sampledMeterValuesTimer; }
    const QTimer& alignedMeterValuesTimer() const { return *m_alignedMeterValuesTimer; }

    // The phase names "NC", "L1", "L2", "L3" ("N/A" for any other) joined by commas.
    static QString phaseOrderText(const QList<int>& phases);
    // Milliseconds until the next whole multiple of the interval counted from midnight.
    static qint64 clockAlignedDelayMs(qint64 intervalMs, qint64 msSinceMidnight);

Q_SIGNALS:
    void tagConsumed();
    void scheduleStart();
    void outletStateChanged(int port, EvseManagerTypes::ChargeState state);
    void temperatureUpdated(float temperature, HwMon::Location location);
    void gotOcuRevision(int revision);

private Q_SLOTS:
    void _handleActiveAlarmsChanged(int port, QList<Alarms::AlarmType> alarms);
    void _setMac(QString mac);
    void _onSettingUpdated(Setting::Type setting, SettingValue value);
    void _setNextCurrentLimit();

private:
    Setting _perPort(Setting port1, Setting port2) const;
    void _readSettings();
    void _determinePhaseOrder();

    QObject* m_station;
    QTimer* m_reservationTimer;
    QTimer* m_availabilityTimer;
    QTimer* m_startSessionRetryTimer;
    QTimer* m_closeSessionTimer;
    QTimer* m_sampledMeterValuesTimer;
    QTimer* m_alignedMeterValuesTimer;
    QElapsedTimer m_sessionElapsed;
    QTimer m_assignmentDelayTimer;
    QTimer m_temperatureTimer;
    ChargeSession m_session;
    EvseManagerTypes::ChargeState m_chargeState = EvseManagerTypes::ChargeState::Available;
    EvseManagerTypes::ConnectorType m_connectorType = EvseManagerTypes::ConnectorType::Schuko;
    int m_port;
    QList<int> m_meterPhaseOrder{0, 0, 0};
    QList<int> m_connectionPhaseOrder{0, 0, 0};
    OutletConnection* m_connection;
    QString m_evMac;
    QSet<Alarms::AlarmType> m_alarms;
    int m_reservationId = 0;
    std::shared_ptr<IdToken> m_reservationTag;
    int m_appliedCurrent = 0;
    QElapsedTimer m_deratingElapsed;
    bool m_keepCableLocked = false;
    bool m_authorizationEnabled = true;
    int m_meterValueSampleInterval = 0;
    int m_clockAlignedDataInterval = 0;
    bool m_plugLockEngine = false;
    bool m_startedChargingFromEvseReady = false;
    std::chrono::steady_clock::time_point m_chargeStateSince{};
    bool m_remoteStartProfilePending = false;
    Setting m_userMaxSetting;
    Setting m_userMinSetting;
    CostInformationTypes::FinalCost m_finalCost;
    int m_transactionId = 0;
};
