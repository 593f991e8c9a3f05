#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The measurand vocabulary of meter values, as far as configured measurand lists need it.
class SampledValue {
public:
    // Per-phase values are measurands of their own; NoMeasurand marks a name that is not known.
    enum Measurand {
        EnergyActiveExportRegister = 0,
        EnergyActiveImportRegister = 1,
        EnergyReactiveExportRegister = 2,
        EnergyReactiveImportRegister = 3,
        EnergyActiveExportInterval = 4,
        EnergyActiveImportInterval = 5,
        EnergyReactiveExportInterval = 6,
        EnergyReactiveImportInterval = 7,
        PowerActiveExport = 8,
        PowerActiveImport = 9,
        PowerFactor = 10,
        PowerFactorL1 = 11,
        PowerFactorL2 = 12,
        PowerFactorL3 = 13,
        PowerReactiveExport = 14,
        PowerReactiveImport = 15,
        CurrentExport = 16,
        CurrentExportL1 = 17,
        CurrentExportL2 = 18,
        CurrentExportL3 = 19,
        CurrentImport = 20,
        CurrentImportL1 = 21,
        CurrentImportL2 = 22,
        CurrentImportL3 = 23,
        Voltage = 24,
        VoltageL1 = 25,
        VoltageL2 = 26,
        VoltageL3 = 27,
        Temperature = 28,
        CurrentOffered = 29,
        PowerOffered = 30,
        Frequency = 31,
        Rpm = 32,
        SoC = 33,
        NoMeasurand = 34,
    };

    // The measurand of an OCPP measurand name (exact, whole text); NoMeasurand for any other.
    static Measurand measurandFromString(const QString& name);
    // Each name trimmed and converted; the combined current, voltage and power-factor values
    // are replaced by their three phases.
    static QSet<Measurand> measurandsFromStrings(const QStringList& names);
};
