#pragma once

#include "knclock.h"
#include "knmeasuredfuse.h"

#include <array>

// A fuse whose meter measures everything behind it, the outlets included. Its limit is steered
// so that the measured total stays a little under the rating, and optionally the power under a
// power limit; it logs the total draw.
class KnMeasuredAggregatedLoad : public KnMeasuredFuse {
public:
    // Volts per phase and phases, to turn a power difference into amperes per phase.
    static constexpr double PhaseVoltage = 230.0;
    static constexpr int PhaseCount = 3;
    static constexpr int MaxRaiseStep = 5;

    // A power limit that is NaN or not above 0 means none. With checkMeterConnection a meter
    // that has not reported within its time-out suspends everything below.
    KnMeasuredAggregatedLoad(int rating, double powerLimit,
                             kirnet::energy_meter::EnergyMeter* meter, bool checkMeterConnection,
                             QObject* parent = nullptr);

    // The part of the metered current that does not flow to the children.
    double meterCurrent(Phase phase) const override;
    QString describe() const override;
    void updateLimit() override;

    int logThreshold() const { return m_logThreshold; }
    bool hasPowerLimit() const { return m_powerLimitActive; }

private:
    void _checkMeterConnection();
    void _logTotalDraw();

    bool m_powerLimitActive = false;
    double m_powerLimit;
    // What the tree gave; the external limit's power limit replaces it while it has one.
    double m_configuredPowerLimit;
    bool m_powerFromSource = false;
    double m_power = 0.0;
    std::array<KnClock::TimePoint, 3> m_lastChange;
    PhaseCurrents m_lastLogged;
    int m_logThreshold = 5;
    KnElapsedTimer m_logTimer;
    bool m_checkMeterConnection = false;
};
