/*
 * Answers every question about a meter with a fixed placeholder and ignores the phase it is asked
 * for. The only state is the pointer to the shared instance, which instance() sets and the
 * destructor clears. NaN compares unequal even to itself, so callers have to test readings with an
 * isnan function.
 */
#include "nullmeter.h"

#include <QDebug>

#include <limits>

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
NullMeter* theMeter = nullptr;
} // namespace

NullMeter* NullMeter::instance()
{
    if (!theMeter)
        theMeter = new NullMeter;
    return theMeter;
}

void NullMeter::destroyInstance()
{
    // Deleting null does nothing, so a second call is harmless. The destructor resets theMeter,
    // and a later instance() would make a new object.
    delete theMeter;
}

NullMeter::NullMeter()
    : EnergyMeter("null")
{
    qCWarning(lc()) << "NullMeter"
                    << "Null Meter initialized";
}

NullMeter::~NullMeter()
{
    // The constructor is public, so another NullMeter may exist; its end must not clear the shared
    // pointer.
    if (theMeter == this)
        theMeter = nullptr;
}

QString NullMeter::info() const
{
    return QStringLiteral("NULL:N/A");
}

EnergyMeterType NullMeter::meterType() const
{
    return EnergyMeterType::NoMeter;
}

int NullMeter::phaseSequence() const
{
    return 0;
}

QString NullMeter::id() const
{
    return QStringLiteral("N/A");
}

QString NullMeter::serial() const
{
    return QStringLiteral("N/A");
}

void NullMeter::resetSessionEnergy() {}

double NullMeter::current(int phase) const
{
    return NaN;
}

double NullMeter::voltage(int phase) const
{
    return NaN;
}

double NullMeter::totalEnergy() const
{
    return NaN;
}

double NullMeter::totalEnergyExported() const
{
    return NaN;
}

double NullMeter::power() const
{
    return NaN;
}

double NullMeter::errorRate() const
{
    return NaN;
}

double NullMeter::frequency() const
{
    return NaN;
}

double NullMeter::powerFactor(int phase) const
{
    return NaN;
}

double NullMeter::sessionEnergy() const
{
    return NaN;
}

double NullMeter::sessionEnergyExported() const
{
    return NaN;
}
