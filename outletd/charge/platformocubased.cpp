/*
 * Answers the driver calls by passing them to the port's ModbusOcu, or with a constant where there
 * is nothing to pass on. The constructor fixes the port count and makes the LEDs; setup() then
 * fills in the units, and until it has run the per-port calls give their fallback answers. CP
 * changes take no detour through a method here: they go from signal to signal.
 */
#include "platformocubased.h"

#include "led.h"
#include "ocudriver.h"
#include "outletlogging.h"
#include "systemmanager.h"

#include <QDebug>

namespace {

constexpr int MaxPorts = 2;
// Constant answers of operations that nothing calls.
constexpr int ReservedMode = 2;
constexpr int ReservedValue = 7;

// Without a SystemManager the setting's own default counts, so the driver can be built before or
// without one.
int configuredPorts()
{
    const SystemManager* system = SystemManager::global();
    return system ? system->configurationManager()->valueInt(Setting::OutletSize)
                  : Setting(Setting::OutletSize).defaultValue().toInt();
}

} // namespace

PlatformOcuBased::PlatformOcuBased(QObject* parent)
    : PlatformDriver(parent)
{
    const int configured = configuredPorts();
    // Too large a count is cut, not refused: 5 gives 2 ports. With 0 or -3 the driver still exists
    // but serves no port.
    if (configured > MaxPorts) {
        m_portCount = MaxPorts;
    } else if (configured > 0) {
        m_portCount = configured;
    } else {
        qCWarning(lcPlatformOcu) << "PlatformOcuBased"
                                 << "incorrect controller/port amount: " << configured;
        m_portCount = 0;
    }
    m_ocus.fill(nullptr, m_portCount);
    for (int port = 1; port <= m_portCount; ++port)
        m_leds.append(new Led(port));
}

PlatformOcuBased::~PlatformOcuBased()
{
    // The deletion is only posted; once the event loop has ended, the sendPostedEvents() call in
    // main() carries it out.
    for (Led* led : std::as_const(m_leds))
        led->deleteLater();
}

bool PlatformOcuBased::setup()
{
    qCInfo(lcPlatformOcu) << "setup";
    ModbusOcu::registerMetaTypes();
    // Gives the list its full length, which the assignment at port - 1 needs; a port without a
    // unit stays null.
    m_ocus.fill(nullptr, m_portCount);
    for (int port = 1; port <= m_portCount; ++port) {
        ModbusOcu* unit = ModbusOcu::getOcuForPort(port);
        if (!unit)
            continue;
        m_ocus[port - 1] = unit;
        unit->configure();
        // Re-announced on the reader thread that reports it, so that it keeps its place among
        // the unit's other signals; the receivers get it queued.
        connect(unit, &ModbusOcu::gotNewCpState, this, &PlatformDriver::gotCpStateChanged,
                Qt::DirectConnection);
    }
    return true;
}

// Null also covers a valid port whose unit setup() did not find, so callers need just one test.
ModbusOcu* PlatformOcuBased::ocu(int port) const
{
    if (port < 1 || port > MaxPorts || port > m_portCount)
        return nullptr;
    return m_ocus.value(port - 1);
}

int PlatformOcuBased::portCount()
{
    return m_portCount;
}

bool PlatformOcuBased::isFuseOk(int port)
{
    ModbusOcu* unit = ocu(port);
    return unit && unit->fuseFeedback();
}

// The control unit switches and supervises its contactor itself: the charge controller's own
// contactor check must never find a mismatch.
bool PlatformOcuBased::contactorFeedback(int)
{
    return true;
}

bool PlatformOcuBased::reservedFlag1()
{
    return true;
}

int PlatformOcuBased::reservedValue1()
{
    return 0;
}

void PlatformOcuBased::setContactor(int, bool) {}

// Stays true even after setContactor(port, false), so demand and feedback compare equal.
bool PlatformOcuBased::contactorDemand(int)
{
    return true;
}

bool PlatformOcuBased::setPhaseOutput(int port, int phaseOutput)
{
    ModbusOcu* unit = ocu(port);
    return unit && unit->setPhaseOutput(phaseOutput);
}

void PlatformOcuBased::reservedCommand(int) {}

bool PlatformOcuBased::reservedFlag2()
{
    return true;
}

bool PlatformOcuBased::reservedFlag3()
{
    return true;
}

Led* PlatformOcuBased::led(int port)
{
    // Asks for the unit too: the Led exists for each port from construction on, but is handed out
    // only where a unit was found.
    if (port < 1 || port > MaxPorts || port > m_portCount || !m_ocus.value(port - 1))
        return nullptr;
    return m_leds.value(port - 1);
}

// For the platform meter types, EnergyMeter::getMeterForOutlet() therefore ends at the NullMeter.
EnergyMeter* PlatformOcuBased::energyMeter(int)
{
    return nullptr;
}

CpState PlatformOcuBased::cpState(int port)
{
    ModbusOcu* unit = ocu(port);
    return unit ? unit->cpState() : CpState::X;
}

bool PlatformOcuBased::setChargeCurrent(int port, float amps)
{
    ModbusOcu* unit = ocu(port);
    return unit && unit->setChargeCurrent(amps);
}

bool PlatformOcuBased::setResetLine(int, bool)
{
    return true;
}

bool PlatformOcuBased::reservedFlag4()
{
    return true;
}

bool PlatformOcuBased::reservedFlag5()
{
    return true;
}

bool PlatformOcuBased::reservedFlag6()
{
    return true;
}

bool PlatformOcuBased::reservedFlag7()
{
    return true;
}

void PlatformOcuBased::setReservedMode(int, int) {}

int PlatformOcuBased::reservedMode(int)
{
    return ReservedMode;
}

int PlatformOcuBased::reservedValue2()
{
    return ReservedValue;
}

bool PlatformOcuBased::reservedFlag8()
{
    return true;
}

bool PlatformOcuBased::reservedFlag9()
{
    return true;
}
