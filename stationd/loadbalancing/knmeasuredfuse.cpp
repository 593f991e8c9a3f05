/*
 * Lowers its limit on each tick by what the meter reads, and keeps that reading so that
 * meterCurrent can answer later without asking the meter again.
 */
#include "knmeasuredfuse.h"

#include "knenergymeter.h"

#include <cmath>

KnMeasuredFuse::KnMeasuredFuse(int rating, kirnet::energy_meter::EnergyMeter* meter,
                               QObject* parent)
    : KnFuse(rating, parent)
    , m_meter(meter)
{}

double KnMeasuredFuse::meterCurrent(Phase phase) const
{
    return m_readings.value(phase);
}

QString KnMeasuredFuse::describe() const
{
    return QStringLiteral("MeasuredFuse(%1)").arg(rating());
}

double KnMeasuredFuse::_readMeter(Phase phase) const
{
    return m_meter ? m_meter->current(phase) : std::nan("");
}

void KnMeasuredFuse::updateLimit()
{
    for (Phase phase : allPhases()) {
        // A NaN reading, as without a meter, gives a limit of 0 and not the full rating, since the
        // load is then unknown.
        const double reading = _readMeter(phase);
        _storeReading(phase, reading);
        // Not bounded below: a load above the rating leaves less than nothing.
        const int value = std::isnan(reading) ? 0 : rating() - truncatedAmps(reading);
        _addLimit(phase, KnLimitReason::LIMIT_CONTROLLED, value);
        _applyExternalLimit(phase);
    }
}
