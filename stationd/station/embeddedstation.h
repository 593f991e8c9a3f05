#pragma once

#include "alarmstatus.h"
#include "chargestation.h"
#include "evsemanagertypes.h"
#include "indicationtype.h"
#include "outletconnection.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class Backend;
class HomeAutomation;
class LocalPowerController;
class ModbusTCPRegister;
class QrHandler;
class QState;
class QStateMachine;
class QTimer;

// The charging station: the one entry point through which station logic reaches the outlets,
// the station-wide services and the central system.
class EmbeddedStation : public QObject, public virtual ChargeStation {
    Q_OBJECT
public:
    explicit EmbeddedStation(QObject* parent = nullptr);
    ~EmbeddedStation() override;

    // Built on first use, from the settings then in force; lives until the process ends.
    static EmbeddedStation* instance();

    void enable() override;
    void setInoperative() override;
    void setOperative() override;
    bool isOperative() override;
    bool hasOperativeOutlet() override;
    QString stationIdentity() override;
    void setStationIdentity(const QString& identity) override;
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
    // None until the deferred set-up has chosen the load-balancing mode.
    LocalPowerController* powerController() const { return m_powerController.get(); }
    int heartbeatInterval() const;
    bool hasBeenRegistered() const { return m_hasBeenRegistered; }
    bool isChargeInProgress();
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

    // The delay before the load-balancing mode is chosen.
    static constexpr int DeferredSetupDelayMs = 10;

Q_SIGNALS:
    void CSRegistered();
    void CSConnectionLost();
    void rescheduleNeeded();

public Q_SLOTS:
    void setHeartbeatInterval(int heartbeatInterval);

private Q_SLOTS:
    void _notifyWatchdog();
    void _handleOutletsStateChange(int port, EvseManagerTypes::ChargeState state);
    void _updateOutletsTimeout();

private:
    void _initOutlets();
    void _setupPowerController();

    QPointer<Backend> m_backend;
    std::unique_ptr<LocalPowerController> m_powerController;
    std::unique_ptr<HomeAutomation> m_homeAutomation;
    QStateMachine* m_stateMachine = nullptr;
    QState* m_stateRunning = nullptr;
    QState* m_stateUnregistered = nullptr;
    QString m_stationIdentity;
    QTimer* m_heartbeatTimer = nullptr;
    QTimer* m_dailyHeartbeatTimer = nullptr;
    QTimer* m_onlineTimer = nullptr;
    QTimer* m_backendConnectionTimer = nullptr;
    QTimer* m_watchdogTimer = nullptr;
    QTimer* m_outletsUpdateTimer = nullptr;
    QList<Outlet*> m_outlets;
    bool m_hasBeenRegistered = false;
    OutletConnection m_connection;
    AlarmStatus m_alarmStatus;
    bool m_modbusTcpServerStarted = false;
    std::unique_ptr<QrHandler> m_qrHandler;
};
