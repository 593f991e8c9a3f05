/*
 * Holds what the energy meters share: readings that expire, a list of the living meters,
 * conversions, and a status map for each meter. A reading enters through TimedValue::set() and
 * comes back as empty once it is too old, which the helpers turn into NaN for callers that need a
 * plain number.
 */
#include "knenergymeter.h"

#include "knclock.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace kirnet::energy_meter {

QString meterStatusToString(MeterStatus status)
{
    switch (status) {
    case MeterStatus::Connected:
        return QStringLiteral("Connected");
    case MeterStatus::NotFound:
        return QStringLiteral("NotFound");
    default:
        return QStringLiteral("Faulty");
    }
}

void TimedValue::set(double value)
{
    // NaN is no reading: the last value and its time stay, so a meter that delivers only NaN still
    // runs into its time-out.
    if (std::isnan(value))
        return;
    m_value = value;
    m_valid = true;
    m_stamp = KnClock::steadyNow();
}

std::optional<double> TimedValue::get() const
{
    if (!m_valid)
        return std::nullopt;
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(KnClock::steadyNow() - m_stamp);
    // The age is cut to whole seconds and may equal the limit. With a time-out of 10, a reading
    // 10.9 s old still counts, and one 11 s old does not.
    if (std::llabs(age.count()) > m_timeout)
        return std::nullopt;
    return m_value;
}

EnergyMeter::EnergyMeter()
{
    if (!instances().contains(this))
        instances().append(this);
}

EnergyMeter::~EnergyMeter()
{
    // The list holds plain pointers, so a meter has to leave it before its memory goes.
    instances().removeAll(this);
}

QList<EnergyMeter*>& EnergyMeter::instances()
{
    static QList<EnergyMeter*> meters;
    return meters;
}

std::optional<std::int32_t> EnergyMeter::toWattHours(std::optional<double> kilowattHours)
{
    if (!kilowattHours)
        return std::nullopt;
    // Rounds to the nearest watt-hour: 1.2346 kWh gives 1235.
    const double wattHours = std::round(*kilowattHours * 1000.0);
    // The range is checked before the conversion, as converting an out-of-range double to an
    // integer is undefined. NaN needs its own test because it compares false with both limits.
    if (std::isnan(wattHours) || wattHours > std::numeric_limits<std::int32_t>::max() ||
        wattHours < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return std::int32_t(wattHours);
}

MeterStatus EnergyMeter::statusFrom(bool powerFresh, bool knownToExist)
{
    // Fresh power decides first; the earlier knowledge of the meter matters only without it, and
    // separates a failed meter from one not found.
    if (powerFresh)
        return MeterStatus::Connected;
    return knownToExist ? MeterStatus::Faulty : MeterStatus::NotFound;
}

double EnergyMeter::valueOrNaN(std::optional<double> value)
{
    return value.value_or(std::nan(""));
}

QMap<Phase, TimedValue> EnergyMeter::phaseHolders(int timeoutSeconds)
{
    QMap<Phase, TimedValue> holders;
    for (Phase phase : allPhases())
        holders.insert(phase, TimedValue(timeoutSeconds));
    return holders;
}

double EnergyMeter::phaseValue(const QMap<Phase, TimedValue>& holders, Phase phase)
{
    const auto it = holders.constFind(phase);
    // A phase without a holder gives NaN, just as an expired reading does.
    return it == holders.cend() ? std::nan("") : valueOrNaN(it->get());
}

QList<QVariantMap> metersStatus(const QList<EnergyMeter*>& meters)
{
    QList<QVariantMap> result;
    for (const EnergyMeter* meter : meters) {
        // Fetched once, so the test and the conversion back to kilowatt-hours use the same
        // reading: 1235 becomes 1.235, a missing one NaN.
        const std::optional<std::int32_t> energy = meter->totalEnergy();
        result.append(QVariantMap{
            {QStringLiteral("power"), meter->power()},
            {QStringLiteral("current1"), meter->current(Phase::L1)},
            {QStringLiteral("current2"), meter->current(Phase::L2)},
            {QStringLiteral("current3"), meter->current(Phase::L3)},
            {QStringLiteral("voltage1"), meter->voltage(Phase::L1)},
            {QStringLiteral("voltage2"), meter->voltage(Phase::L2)},
            {QStringLiteral("voltage3"), meter->voltage(Phase::L3)},
            {QStringLiteral("total_energy"), energy ? *energy / 1000.0 : std::nan("")},
            {QStringLiteral("info"), meter->info()},
            {QStringLiteral("path"), meter->path()},
            {QStringLiteral("status"), meterStatusToString(meter->status())},
        });
    }
    return result;
}

} // namespace kirnet::energy_meter
