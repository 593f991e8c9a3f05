/*
 * Implements the energy meter interface on values that a test puts in by hand. The setters store
 * into TimedValue objects and the getters read them back through the interface's helpers, so a
 * reading can expire as on a real meter. Each value has its own timer with the same timeout, hence
 * one can be stale while another is fresh.
 */
#pragma once

#include "knclock.h"
#include "knenergymeter.h"

#include <QObject>

#include <array>

// A meter whose readings the test sets; its values age on the tree's clock.
class FakeMeter : public QObject, public kirnet::energy_meter::EnergyMeter {
public:
    using TimedValue = kirnet::energy_meter::TimedValue;

    explicit FakeMeter(int timeoutSeconds = 5)
        : m_timeout(timeoutSeconds)
        , m_current{TimedValue(timeoutSeconds), TimedValue(timeoutSeconds),
                    TimedValue(timeoutSeconds)}
        , m_voltage{TimedValue(timeoutSeconds), TimedValue(timeoutSeconds),
                    TimedValue(timeoutSeconds)}
        , m_power(timeoutSeconds)
        , m_energy(timeoutSeconds)
        , m_frequency(timeoutSeconds)
    {}

    // Leaving out power does not keep the earlier one: NaN is stored in its place.
    void read(double l1, double l2, double l3, double power = std::nan(""))
    {
        m_current[0].set(l1);
        m_current[1].set(l2);
        m_current[2].set(l3);
        m_power.set(power);
        m_lastUpdate = KnClock::wallTimePoint();
    }
    // Unlike read() and setPower(), this and setEnergy() leave the time of the last update as it
    // was.
    void setVoltages(double l1, double l2, double l3)
    {
        m_voltage[0].set(l1);
        m_voltage[1].set(l2);
        m_voltage[2].set(l3);
    }
    void setEnergy(double kilowattHours) { m_energy.set(kilowattHours); }
    void setPower(double watts)
    {
        m_power.set(watts);
        m_lastUpdate = KnClock::wallTimePoint();
    }

    QString id;
    QString device;
    QString where;
    // Lets a test count how often the currents are asked for; mutable because current() is const.
    mutable int currentReads = 0;

    double current(Phase phase) const override
    {
        // Counted before the phase is checked, so a request for something other than a real phase
        // counts too.
        ++currentReads;
        return isRealPhase(phase) ? valueOrNaN(m_current[phaseIndex(phase)].get()) : std::nan("");
    }
    double voltage(Phase phase) const override
    {
        return isRealPhase(phase) ? valueOrNaN(m_voltage[phaseIndex(phase)].get()) : std::nan("");
    }
    std::optional<std::int32_t> totalEnergy() const override { return toWattHours(m_energy.get()); }
    // The time of the last read() or setPower(). It stays when the values themselves have expired.
    WallTime lastUpdate() const override { return m_lastUpdate; }
    double power() const override { return valueOrNaN(m_power.get()); }
    double frequency() const override { return valueOrNaN(m_frequency.get()); }
    QString meterId() const override { return id; }
    QString deviceId() const override { return device; }
    int interval() const override { return 1; }
    QString info() const override { return id + QLatin1Char(':') + device; }
    QString path() const override { return where; }
    kirnet::energy_meter::MeterStatus status() const override
    {
        // Two facts decide the status: whether a power value is present, and whether the meter has
        // been given at least one of its two identifiers.
        return statusFrom(m_power.get().has_value(), !id.isEmpty() || !device.isEmpty());
    }
    int valueTimeout() const override { return m_timeout; }

private:
    int m_timeout;
    std::array<TimedValue, 3> m_current;
    std::array<TimedValue, 3> m_voltage;
    TimedValue m_power;
    TimedValue m_energy;
    TimedValue m_frequency;
    WallTime m_lastUpdate{};
};
