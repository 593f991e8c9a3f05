/*
 * Keeps the process's one driver pointer and lends its meters to EnergyMeter.
 */
#include "platformdriver.h"

#include "energymeter.h"

namespace {

PlatformDriver* globalDriver = nullptr;

} // namespace

bool PlatformDriver::isMcuTimedOut()
{
    return false;
}

PlatformDriver* PlatformDriver::global()
{
    return globalDriver;
}

void PlatformDriver::setGlobal(PlatformDriver* driver)
{
    // So that CP states can travel in queued signals.
    qRegisterMetaType<CpState>("CpState");
    globalDriver = driver;
    // The lambda reads globalDriver at each call, so a later setGlobal(), even with null, takes
    // effect.
    EnergyMeter::setPlatformMeterSource([](int port) -> EnergyMeter* {
        return globalDriver ? globalDriver->energyMeter(port) : nullptr;
    });
}
