#pragma once

#include "knfuse.h"

namespace kirnet::energy_meter {
class EnergyMeter;
}

// A fuse whose meter measures a load the schedulers do not control: what it draws is taken off
// the rating before the outlets below get anything.
class KnMeasuredFuse : public KnFuse {
    Q_OBJECT
public:
    // The meter is not owned.
    KnMeasuredFuse(int rating, kirnet::energy_meter::EnergyMeter* meter, QObject* parent = nullptr);

    bool isMeasured() const override { return true; }
    // The last reading of the phase; 0 for a phase outside L1..L3.
    double meterCurrent(Phase phase) const override;
    QString describe() const override;
    virtual bool hasMeter() const { return true; }

    kirnet::energy_meter::EnergyMeter* meter() const { return m_meter; }

public Q_SLOTS:
    void updateLimit() override;

protected:
    // What the meter reads on the phase now; NaN without a meter.
    double _readMeter(Phase phase) const;
    const PhaseCurrents& _readings() const { return m_readings; }
    void _storeReading(Phase phase, double current) { m_readings.set(phase, current); }

private:
    kirnet::energy_meter::EnergyMeter* m_meter = nullptr;
    PhaseCurrents m_readings;
};
