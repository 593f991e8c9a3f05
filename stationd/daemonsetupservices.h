#pragma once

#include "setupservices.h"

#include <QPointer>

#include <functional>
#include <memory>

class EmbeddedStation;
class EmbeddedStationLink;
class KnController;
class KnControllerServices;
class MilDBManager;
class SessionManager;
class StationLink;
namespace Ocpp {
class LoadBalancingController;
}

// What the configuration manager's set-up builds in the running daemon: the station, the OCPP
// backend factory and its hand-over to the session manager, the alarm service and the
// indicator daemon's RFID LEDs.
class DaemonSetupServices : public SetupServices {
public:
    // The composition root's: they build the station and the load-balancing controller (none
    // where the settings do not ask for one) and install their accessors; the root owns both.
    struct Builders {
        std::function<EmbeddedStation*()> station;
        std::function<KnController*()> loadBalancingController;
    };

    explicit DaemonSetupServices(Builders builders);
    ~DaemonSetupServices() override;

    // Where the load-balancing controller keeps its lock-outs; not owned, and none once it is
    // gone.
    void setImportLimitHistory(MilDBManager* history);
    // Where each new backend goes first; not owned, and none once it is gone.
    void setSessionManager(SessionManager* sessions);

    // None until set-up has built the station, and after releaseStation.
    StationLink* station() const;
    // Before the root destroys the station.
    void releaseStation();

    void buildStation() override;
    std::unique_ptr<BackendFactory> createBackendFactory(const QList<BackendProtocol>& protocols,
                                                         const QString& url) override;
    void handBackendToSessionManager(Backend* backend) override;
    void handBackendToFirmwareUpgrade(Backend* backend) override;
    void prepareFirmwareUpgrade() override;
    bool upgradeStatusFileExists() override;
    bool isRebootRequired() override;
    QObject* createAlarmService(QObject* parent) override;
    QObject* createDiagnosticManager(QObject* parent) override;
    void setRfidLedsEnabled(bool enabled) override;
    void startLoadBalancingController() override;
    QObject* createLoadBalancingStatus(QObject* parent) override;

private:
    Builders m_builders;
    std::unique_ptr<EmbeddedStationLink> m_station;
    QPointer<MilDBManager> m_importLimitHistory;
    QPointer<SessionManager> m_sessions;
    std::unique_ptr<KnControllerServices> m_loadBalancing;
    // The controller as the central system's vendor calls reach it.
    std::unique_ptr<Ocpp::LoadBalancingController> m_controllerForCentralSystem;
};
