#pragma once

#include "secclinkparameters.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

class ChargeServices;
class ClockTimer;
class ConfigurationManager;
class MeteringServices;
class NodeManagerServices;
class SystemManager;

// The outlet daemon from its settings to the running event loop: chooses the platform, has the
// system manager set up the bus service and the outlets, and feeds systemd's watchdog.
class Portvane : public QObject {
    Q_OBJECT
public:
    enum Result {
        Ready = 0,
        // No outlet on the board and no load balancing on the site.
        NoOutlets = -2,
        // The bus name or a bus object could not be registered.
        SetupFailed = -22,
    };

    explicit Portvane(QObject* parent = nullptr);
    // The system manager's bus objects go before the services whose objects they use: the
    // node manager's links, then the outlets and the platform, then the meters.
    ~Portvane() override;

    // The meters, their bus object and the Modbus channels; set before main().
    void setMeteringServices(std::unique_ptr<MeteringServices> metering);
    // The platform driver and the outlets' controllers; set before main(). Without it the port
    // count is taken from the settings and no outlet is built.
    void setChargeServices(std::unique_ptr<ChargeServices> charge);
    // /nodemanager and the ISO 15118 links; set before main(). Without it neither exists.
    void setNodeManagerServices(std::unique_ptr<NodeManagerServices> nodeManager);

    int main(const QStringList& arguments, std::shared_ptr<ConfigurationManager> configuration);
    // After the event loop: the reader threads are stopped and joined.
    void shutdown();

    // "--platform=<path>" sets VT_PLATFORMINI; the last one wins. Applied before the settings
    // are read, so that the path is the one they are read from.
    static void applyPlatformOption(const QStringList& arguments);
    // The outlets set up for ISO 15118, in port order.
    static QList<SeccLinkParameters> iso15118Links(const ConfigurationManager& configuration);
    // 45 s; VT_WATCHDOG_INTERVAL_MS (read once) shortens it for tests.
    static int watchdogInterval();

private Q_SLOTS:
    void _notifyWatchdog();

private:
    static int _platformPortCount(const ConfigurationManager& configuration);

    ClockTimer* m_watchdog;
    SystemManager* m_system = nullptr;
    std::unique_ptr<MeteringServices> m_metering;
    std::unique_ptr<ChargeServices> m_charge;
    // Holds the ISO 15118 links.
    std::unique_ptr<NodeManagerServices> m_nodeManager;
};
