/*
 * Turns the simulated control pilot of one port into a charge state, shows it on the LED and
 * publishes it. The driver's signal drives all of this; stop, resume and wake do nothing here, and
 * the cable rating and vehicle presence are constants.
 */
#include "demochargecontroller.h"

#include "led.h"
#include "outletlogging.h"
#include "platformdriver.h"

#include <QDebug>

namespace {

using ChargeState = EvseManagerTypes::ChargeState;

// A demonstration cable, whatever the simulated vehicle does.
constexpr quint16 DemoCableRating = 20;

} // namespace

DemoChargeController::DemoChargeController(int port, QObject* parent)
    : ChargeController(port, parent)
{
    // Without a driver nothing is connected, and the reported state stays Available.
    if (PlatformDriver* driver = platform())
        connect(driver, &PlatformDriver::gotCpStateChanged, this,
                &DemoChargeController::_handleCpStateChanged);
    qCInfo(lcOutletDemo) << "DemoChargeController"
                         << "init for port" << m_port;
}

EvseManagerTypes::ChargeState DemoChargeController::getChargeState()
{
    return m_demoState;
}

void DemoChargeController::stopCharging() {}

void DemoChargeController::resumeCharging() {}

quint16 DemoChargeController::cableRating()
{
    return DemoCableRating;
}

void DemoChargeController::wake(int) {}

bool DemoChargeController::isEvConnected()
{
    return true;
}

void DemoChargeController::_handleCpStateChanged(int port, CpState newCpState, float)
{
    // The driver's signal carries the port number, so each controller has to drop the changes of
    // other ports.
    if (port != m_port)
        return;
    // Stays in force for every pilot state other than B, C and F.
    ChargeState state = ChargeState::Available;
    const char* text = "to Available";
    switch (newCpState) {
    case CpState::C:
        state = ChargeState::ActiveCharging;
        text = "to Charging";
        break;
    case CpState::F:
        state = ChargeState::Faulty;
        text = "to Faulty";
        break;
    case CpState::B:
        state = ChargeState::EvReady;
        text = "to EvReady";
        break;
    default:
        break;
    }
    qCInfo(lcOutletDemo) << "_handleCpStateChanged"
                         << "Setting LED for outlet" << port << text;
    if (m_led)
        m_led->setState(int(state));
    // Stored before publishing, so that getChargeState() already returns the new state while the
    // status goes out.
    m_demoState = state;
    publishStatus();
}
