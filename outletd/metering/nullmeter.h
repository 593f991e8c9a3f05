#pragma once

#include "energymeter.h"

// The meter of an outlet that has none: every text "N/A", every reading NaN.
class NullMeter : public EnergyMeter {
    Q_OBJECT
public:
    // The shared placeholder, made on the first call; main thread only.
    static NullMeter* instance();
    // The composition root deletes it once no outlet or Modbus manager serves it any more.
    static void destroyInstance();

    NullMeter();
    ~NullMeter() override;

    QString info() const override;
    EnergyMeterType meterType() const override;
    int phaseSequence() const override;
    QString id() const override;
    QString serial() const override;
    void resetSessionEnergy() override;
    double current(int phase) const override;
    double voltage(int phase) const override;
    double totalEnergy() const override;
    double totalEnergyExported() const override;
    double power() const override;
    double errorRate() const override;
    double frequency() const override;
    double powerFactor(int phase) const override;
    double sessionEnergy() const override;
    double sessionEnergyExported() const override;
};
