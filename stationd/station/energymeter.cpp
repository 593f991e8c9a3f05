#include "energymeter.h"

#include "energymetersession.h"
#include "outletconnection.h"
#include "stationsetting.h"
#include "systemclock.h"

#include <cmath>
#include <limits>

namespace {
using M = SampledValue::Measurand;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Smaller moves of a phase current are not worth a new round of the power controllers.
constexpr double CurrentChangeAmps = 0.5;

double readDouble(const QVariantMap& values, const char* key)
{
    bool ok = false;
    const double value = values.value(QLatin1String(key)).toDouble(&ok);
    return ok ? value : NaN;
}

M offset(M first, int index)
{
    return M(first + index);
}
} // namespace

EnergyMeter::EnergyMeter(int port, OutletConnection* connection)
    : m_port(port)
    , m_connection(connection)
{
    if (m_connection)
        connect(m_connection, &OutletConnection::OutletUpdate, this, &EnergyMeter::_updateValues);
    if (stationSetting(Setting::SignedMeterDataSignedMeterCapable).toBool())
        m_session = std::make_shared<EnergyMeterSession>(uchar(port), connection, nullptr);
}

EnergyMeter::~EnergyMeter() = default;

void EnergyMeter::setPhaseMapping(const QList<int>& mapping)
{
    m_phaseMapping = mapping;
}

void EnergyMeter::setValue(M measurand, double value)
{
    if (std::isnan(value))
        return;
    m_values.insert(measurand, value);
    m_timestamps.insert(measurand, SystemClock::current().currentUtc());
    ++m_readingCount;
}

bool EnergyMeter::isValid(M measurand, int maxAgeSeconds) const
{
    if (measurand == M::CurrentImport || measurand == M::CurrentExport || measurand == M::Voltage) {
        for (int phase = 1; phase <= 3; ++phase) {
            if (!isValid(offset(measurand, phase), FreshSeconds))
                return false;
        }
        return true;
    }
    const auto value = m_values.constFind(measurand);
    if (value == m_values.constEnd() || std::isnan(value.value()))
        return false;
    const auto stamp = m_timestamps.constFind(measurand);
    if (stamp == m_timestamps.constEnd())
        return true;
    const qint64 age = stamp.value().secsTo(SystemClock::current().currentUtc());
    return age < maxAgeSeconds;
}

double EnergyMeter::value(M measurand) const
{
    return isValid(measurand, FreshSeconds) ? m_values.value(measurand) : NaN;
}

double EnergyMeter::valueOrZero(M measurand) const
{
    return isValid(measurand, FreshSeconds) ? m_values.value(measurand) : 0;
}

double EnergyMeter::rawValue(M measurand) const
{
    return m_values.value(measurand, 0);
}

double EnergyMeter::_phaseValue(M phase1, int phase) const
{
    if (phase < 1 || phase > 3)
        return NaN;
    return value(offset(phase1, phase - 1));
}

double EnergyMeter::current(int phase) const
{
    return _phaseValue(M::CurrentImportL1, phase);
}

double EnergyMeter::currentExport(int phase) const
{
    return _phaseValue(M::CurrentExportL1, phase);
}

double EnergyMeter::voltage(int phase) const
{
    return _phaseValue(M::VoltageL1, phase);
}

double EnergyMeter::powerFactor(int phase) const
{
    return _phaseValue(M::PowerFactorL1, phase);
}

double EnergyMeter::maxPhaseCurrent() const
{
    // The largest known phase: an unknown phase must neither hide a larger known one nor
    // make the whole result unknown.
    double largest = NaN;
    for (int phase = 1; phase <= 3; ++phase) {
        const double current = this->current(phase);
        if (!std::isnan(current) && (std::isnan(largest) || current > largest))
            largest = current;
    }
    return largest;
}

double EnergyMeter::frequency() const
{
    return value(M::Frequency);
}

double EnergyMeter::power() const
{
    return valueOrZero(M::PowerActiveImport);
}

Energy EnergyMeter::toWh(double kWh)
{
    const double wattHours = std::round(kWh * 1000);
    // A value beyond the counter's range is garbage, not an energy to wrap around.
    if (!(wattHours >= std::numeric_limits<qint32>::min() &&
          wattHours <= std::numeric_limits<qint32>::max()))
        return Energy();
    return Energy(qint32(wattHours));
}

Energy EnergyMeter::totalEnergyWh() const
{
    return toWh(valueOrZero(M::EnergyActiveImportRegister));
}

Energy EnergyMeter::totalEnergyExportedWh() const
{
    return toWh(valueOrZero(M::EnergyActiveExportRegister));
}

Energy EnergyMeter::lastTotalEnergyWh() const
{
    return toWh(rawValue(M::EnergyActiveImportRegister));
}

Energy EnergyMeter::lastTotalEnergyExportedWh() const
{
    return toWh(rawValue(M::EnergyActiveExportRegister));
}

Energy EnergyMeter::sessionEnergy() const
{
    return toWh(rawValue(M::EnergyActiveImportInterval));
}

Energy EnergyMeter::sessionEnergyExported() const
{
    return toWh(rawValue(M::EnergyActiveExportInterval));
}

std::optional<double> EnergyMeter::_freshRegisterWh(M reg) const
{
    if (!isValid(reg, FreshSeconds))
        return std::nullopt;
    return m_values.value(reg) * 1000;
}

void EnergyMeter::markIntervalStart()
{
    m_intervalStartImportWh = _freshRegisterWh(M::EnergyActiveImportRegister);
    m_intervalStartExportWh = _freshRegisterWh(M::EnergyActiveExportRegister);
}

std::optional<double> EnergyMeter::intervalEnergyWh(M interval) const
{
    std::optional<double> now;
    std::optional<double> start;
    if (interval == M::EnergyActiveImportInterval) {
        now = _freshRegisterWh(M::EnergyActiveImportRegister);
        start = m_intervalStartImportWh;
    } else if (interval == M::EnergyActiveExportInterval) {
        now = _freshRegisterWh(M::EnergyActiveExportRegister);
        start = m_intervalStartExportWh;
    }
    if (!now || !start || *now < *start)
        return std::nullopt;
    return *now - *start;
}

void EnergyMeter::_updateValues(uchar port, const QVariantMap& values)
{
    if (port != m_port)
        return;

    // Outlet phase p (1-based) at index p-1; phases no meter phase feeds stay NaN.
    const auto mapped = [this, &values](const char* const keys[3]) {
        std::array<double, 3> outlet{NaN, NaN, NaN};
        for (int meterPhase = 0; meterPhase < 3; ++meterPhase) {
            const int target = m_phaseMapping.value(meterPhase, 0);
            if (target >= 1 && target <= 3)
                outlet[target - 1] = readDouble(values, keys[meterPhase]);
        }
        return outlet;
    };
    static const char* const CurrentKeys[3] = {"current1", "current2", "current3"};
    static const char* const VoltageKeys[3] = {"voltage1", "voltage2", "voltage3"};
    static const char* const PowerFactorKeys[3] = {"power_factor1", "power_factor2",
                                                   "power_factor3"};
    const std::array<double, 3> currents = mapped(CurrentKeys);
    const std::array<double, 3> voltages = mapped(VoltageKeys);
    const std::array<double, 3> powerFactors = mapped(PowerFactorKeys);

    for (int i = 0; i < 3; ++i)
        setValue(offset(M::VoltageL1, i), voltages[i]);
    for (int i = 0; i < 3; ++i)
        setValue(offset(M::PowerFactorL1, i), powerFactors[i]);
    setValue(M::Frequency, readDouble(values, "frequency"));
    setValue(M::EnergyActiveImportInterval, readDouble(values, "session_energy"));
    setValue(M::EnergyActiveExportInterval, readDouble(values, "session_energy_exported"));
    setValue(M::EnergyActiveImportRegister, readDouble(values, "total_energy"));
    setValue(M::EnergyActiveExportRegister, readDouble(values, "total_energy_exported"));
    setValue(M::PowerActiveImport, readDouble(values, "power"));

    // One change per update is enough to start a new round; the other phases are compared
    // again at the next update.
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        const double current = currents[i];
        if (!changed && std::abs(current - m_lastReportedCurrents[i]) > CurrentChangeAmps) {
            m_lastReportedCurrents[i] = current;
            changed = true;
        }
        // An unknown current keeps the old import value, which then ages out, while the
        // export side reads as nothing exported.
        if (!std::isnan(current))
            setValue(offset(M::CurrentImportL1, i), current >= 0 ? current : 0);
        setValue(offset(M::CurrentExportL1, i), current < 0 ? -current : 0);
    }
    if (changed)
        Q_EMIT CurrentChanged(m_port);
}
