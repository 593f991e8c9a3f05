#pragma once

#include "phase.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <optional>

namespace kirnet::energy_meter {

enum class MeterStatus : int {
    Connected = 0,
    NotFound = 1,
    Faulty = 2,
};

// "Connected", "NotFound", and "Faulty" for any other value.
QString meterStatusToString(MeterStatus status);

// One measured quantity that disappears when it grows older than its time-out.
class TimedValue {
public:
    explicit TimedValue(int timeoutSeconds = 5)
        : m_timeout(timeoutSeconds)
    {}

    // NaN changes nothing: an earlier value stays and keeps ageing.
    void set(double value);
    // Empty when never set or older than the time-out (whole seconds, truncated).
    std::optional<double> get() const;
    int timeout() const { return m_timeout; }

private:
    double m_value = 0.0;
    bool m_valid = false;
    std::chrono::steady_clock::time_point m_stamp{};
    int m_timeout = 5;
};

// A meter of the site the tree reads, over the measurement service or over MQTT. Every read
// is of cached values and returns at once. All live meters are in one registry, in the order
// they were built.
class EnergyMeter {
public:
    using WallTime = std::chrono::system_clock::time_point;

    EnergyMeter();
    virtual ~EnergyMeter();
    EnergyMeter(const EnergyMeter&) = delete;
    EnergyMeter& operator=(const EnergyMeter&) = delete;

    // NaN when not reported, stale, or for a phase outside L1..L3.
    virtual double current(Phase phase) const = 0;
    virtual double voltage(Phase phase) const = 0;
    // Wh.
    virtual std::optional<std::int32_t> totalEnergy() const = 0;
    // The epoch when it never reported.
    virtual WallTime lastUpdate() const = 0;
    virtual double power() const = 0;
    virtual double frequency() const = 0;
    virtual QString meterId() const = 0;
    virtual QString deviceId() const = 0;
    virtual int interval() const = 0;
    virtual QString info() const = 0;
    virtual QString path() const = 0;
    virtual MeterStatus status() const = 0;
    // How long its values stay readable, s.
    virtual int valueTimeout() const = 0;

    static QList<EnergyMeter*>& instances();

protected:
    // kWh to whole Wh, halves away from zero; empty for a value out of range.
    static std::optional<std::int32_t> toWattHours(std::optional<double> kilowattHours);
    // The status every kind shares: reading power, or seen to exist, or not found.
    static MeterStatus statusFrom(bool powerFresh, bool knownToExist);
    static double valueOrNaN(std::optional<double> value);
    // One holder per phase L1..L3, and the value of a phase: NaN for any other phase.
    static QMap<Phase, TimedValue> phaseHolders(int timeoutSeconds);
    static double phaseValue(const QMap<Phase, TimedValue>& holders, Phase phase);
};

// One map per meter, in list order, for the status on the bus.
QList<QVariantMap> metersStatus(const QList<EnergyMeter*>& meters);

} // namespace kirnet::energy_meter
