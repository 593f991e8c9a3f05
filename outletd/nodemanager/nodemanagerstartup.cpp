/*
 * Collects the temperature sources of all outlets, builds the estimators from them and exports a
 * DbusNodeManager that serves them by port. The first pass over the controllers gathers units,
 * meters and current sources; the second needs the finished lists, since each port's estimator
 * takes the sensors of all units. The ISO 15118 links are independent of this and live as long as
 * this object.
 */
#include "nodemanagerstartup.h"

#include "busnames.h"
#include "chargecontroller.h"
#include "dbusnodemanager.h"
#include "derivedtemperature.h"
#include "energymeter.h"
#include "ocudriver.h"
#include "seccmanager.h"

#include "nodemanagerdbusadaptor.h"

#include <algorithm>
#include <string>

namespace {

// Start value, heating and cooling coefficient: the station-wide estimator, then the meters of
// ports 1 and 2.
constexpr DerivedTemperature::Parameters FuseEstimator{28.0, 9.582020606267031e-06,
                                                       6.069271608753055e-04};
constexpr DerivedTemperature::Parameters MeterEstimators[] = {
    {28.0, 1.0603818971389638e-05, 4.861930131359547e-04},
    {28.0, 1.0127721207865176e-05, 4.0654870832325173e-04},
};

// The current is read at each call, not captured now, so an estimator follows later assignments.
// The controller has to outlive the returned function.
DerivedTemperature::AssignedCurrent assignedCurrentOf(ChargeController* controller)
{
    return [controller] {
        return int(controller->assignedCurrent());
    };
}

} // namespace

NodeManagerStartup::NodeManagerStartup() = default;

NodeManagerStartup::~NodeManagerStartup() = default;

QObject* NodeManagerStartup::registerNodeManager(QDBusConnection bus,
                                                 const QList<ChargeController*>& controllers,
                                                 QObject* parent)
{
    DbusNodeManager::TemperatureProbes probes;
    QList<ITemperature*> sensors;
    QList<EnergyMeter*> meters;
    QList<DerivedTemperature::AssignedCurrent> currents;
    QList<ModbusOcu*> units;
    for (ChargeController* controller : controllers) {
        QMap<QString, ITemperature*>& portProbes = probes[controller->port()];
        if (ModbusOcu* ocu = ModbusOcu::getOcuForPort(controller->port())) {
            sensors << ocu;
            portProbes.insert(QStringLiteral("ocu"), ocu);
            units << ocu;
        }
        // Both lists grow together: entry i of currents belongs to the meter at entry i.
        if (EnergyMeter* meter = controller->energyMeter()) {
            meters << meter;
            currents << assignedCurrentOf(controller);
        }
    }

    auto* fuse = new DerivedTemperature("fuse", FuseEstimator, sensors, meters, currents, parent);
    for (ChargeController* controller : controllers) {
        const int port = controller->port();
        probes[port].insert(QStringLiteral("fuse"), fuse);
        // Only ports 1 and 2 have coefficients of their own; later ports share port 2's.
        const int row = std::clamp(port, 1, int(std::size(MeterEstimators))) - 1;
        // A port without a meter gets an estimator with empty lists rather than none, so the
        // "energymeter" probe exists for each controller's port.
        QList<EnergyMeter*> meter;
        QList<DerivedTemperature::AssignedCurrent> current;
        if (EnergyMeter* own = controller->energyMeter()) {
            meter << own;
            current << assignedCurrentOf(controller);
        }
        // Port 1 takes row 0 and port 2 row 1; port 5 is clamped to 2 and takes row 1 as well.
        auto* estimator =
            new DerivedTemperature("energymeter." + std::to_string(port), MeterEstimators[row],
                                   sensors, meter, current, parent);
        probes[port].insert(QStringLiteral("energymeter"), estimator);
    }

    auto* nodeManager = new DbusNodeManager(controllers, probes, parent);
    new NodeManagerDbusAdaptor(nodeManager);
    for (ModbusOcu* ocu : std::as_const(units))
        nodeManager->relayOcuRevision(ocu);
    // Null tells the caller that the path could not be registered.
    if (!bus.registerObject(SlaveControllerPaths::NodeManager, nodeManager,
                            QDBusConnection::ExportAdaptors))
        return nullptr;
    return nodeManager;
}

void NodeManagerStartup::startIso15118Links(const QList<SeccLinkParameters>& links)
{
    // Links are added to those already held; a second call replaces nothing.
    for (const SeccLinkParameters& link : links)
        m_links.push_back(std::make_unique<SeccManager>(link));
}
