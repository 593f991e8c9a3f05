#pragma once

#include "configurationmanager.h"
#include "modbuspath.h"

#include <QList>
#include <QObject>

#include <memory>

class ChargeServices;
class EmbeddedStation;
class MeteringServices;
class NodeManagerServices;

// Owns the daemon's bus service and its per-outlet objects. Exactly one exists; start-up
// publishes it through global() before anything else is built, and the rest of the daemon
// reaches the settings, the outlets and the lists of Modbus units to poll through it.
class SystemManager : public QObject {
    Q_OBJECT
public:
    SystemManager(std::shared_ptr<ConfigurationManager> configuration, QObject* parent = nullptr);
    // global() is null afterwards.
    ~SystemManager() override;

    // Not owned; without it setup() registers no measurement service.
    void setMeteringServices(MeteringServices* metering) { m_metering = metering; }
    // Not owned; without it setup() builds no outlet controllers and no display link.
    void setChargeServices(ChargeServices* charge) { m_charge = charge; }
    // Not owned; without it setup() registers no node manager.
    void setNodeManagerServices(NodeManagerServices* nodeManager)
    {
        m_nodeManagerServices = nodeManager;
    }

    static SystemManager* global();
    static void setGlobal(SystemManager* manager);

    // Claims the bus name and builds the outlets and the bus objects; false when the bus name
    // or an object could not be registered.
    bool setup();

    // Null, with a critical line, before setup() has built it.
    EmbeddedStation* getEmbeddedStation() const;
    ConfigurationManager* configurationManager() const { return m_configuration.get(); }
    // The display controller's client; null before setup() has made it.
    QObject* displayController() const { return m_displayController; }
    // The node-manager service; null before setup() has registered it.
    QObject* nodeManager() const { return m_nodeManager; }
    bool zeReady() const;

    // What the Modbus manager polls, asked once when it is created.
    QList<RequiredModbusMeter> requiredModbusMeters() const;
    QList<ModbusPath> requiredModbusOcuUnits() const;

private:
    std::shared_ptr<ConfigurationManager> m_configuration;
    EmbeddedStation* m_station = nullptr;
    MeteringServices* m_metering = nullptr;
    ChargeServices* m_charge = nullptr;
    QObject* m_displayController = nullptr;
    NodeManagerServices* m_nodeManagerServices = nullptr;
    QObject* m_nodeManager = nullptr;
};
