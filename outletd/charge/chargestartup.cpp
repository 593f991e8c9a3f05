/*
 * Builds charge control in a fixed order: setupPlatform() creates and registers the driver,
 * createOutlet() adds controllers that use it, and createDisplayLink() ties their meters to the
 * display's backlight. This object owns the driver and the controllers, so the pointers it hands
 * out are valid until it is destroyed.
 */
#include "chargestartup.h"

#include "busnames.h"
#include "comorvexdisplaycontrollerinterface.h"
#include "configurationmanager.h"
#include "demochargecontroller.h"
#include "energymeter.h"
#include "ocuchargecontroller.h"
#include "ocudriver.h"
#include "outletlogging.h"
#include "platformdemo.h"
#include "platformocubased.h"
#include "systemmanager.h"
#include "vantreldbusinterface.h"

#include <QDBusConnection>
#include <QDebug>

ChargeStartup::ChargeStartup() = default;

ChargeStartup::~ChargeStartup()
{
    // Last port first, the reverse of their creation.
    while (!m_outlets.empty())
        m_outlets.pop_back();
    // Runs before the members are destroyed, so the global pointer is cleared while the driver
    // still exists. A driver registered by someone else in the meantime stays registered.
    if (PlatformDriver::global() == m_platform.get())
        PlatformDriver::setGlobal(nullptr);
}

int ChargeStartup::setupPlatform(bool demo)
{
    PlatformDriver* driver = nullptr;
    if (demo) {
        driver = new PlatformDemo;
    } else {
        // Before the first look-up of a control unit, which builds the Modbus manager.
        ModbusOcu::installModbusFactory();
        ModbusOcu::setCpModeLinkFactory([] { return new VantrelDBusInterface; });
        driver = new PlatformOcuBased;
    }
    m_platform.reset(driver);
    // Registered before setup(), so code that setup() runs can already find the driver through
    // global().
    PlatformDriver::setGlobal(driver);
    driver->setup();
    return driver->portCount();
}

ChargeController* ChargeStartup::createOutlet(int port)
{
    const SystemManager* system = SystemManager::global();
    // Read from the configuration, not from the argument of setupPlatform(), so the two must agree
    // for controller and driver to match. Without a system manager the control-unit controller is
    // chosen.
    if (system && system->configurationManager()->valueBool(Setting::Demo)) {
        qCWarning(lcOutlet) << "createOutlet"
                            << "using Demo Controller for port" << port;
        // The raw pointer survives later growth of the vector, which moves the unique_ptr but not
        // the controller.
        return m_outlets.emplace_back(std::make_unique<DemoChargeController>(port)).get();
    }
    qCInfo(lcOutlet) << "createOutlet"
                     << "using OCU Controller for port" << port;
    return m_outlets.emplace_back(std::make_unique<OcuChargeController>(port)).get();
}

QObject* ChargeStartup::createDisplayLink(const QList<ChargeController*>& controllers,
                                          QObject* parent)
{
    auto* display = new ComOrvexDisplaycontrollerInterface(
        BusNames::DisplayController, DisplayControllerPaths::DisplayController,
        QDBusConnection::systemBus(), parent);
    for (ChargeController* controller : controllers) {
        // Automatic connections: a meter on a channel thread gets the change there.
        if (EnergyMeter* meter = controller->energyMeter())
            QObject::connect(display, &ComOrvexDisplaycontrollerInterface::BackLightStateUpdated,
                             meter, &EnergyMeter::updateBacklight);
    }
    return display;
}
