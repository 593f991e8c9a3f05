#pragma once

#include "readingcontext.h"
#include "signedmetervalue.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// One measured value of a meter-value record, with the measurand vocabulary that configured
// measurand lists are read with.
class SampledValue {
public:
    // Per-phase values are measurands of their own; NoMeasurand marks a name that is not known
    // and a value that was not sampled.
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

    // The OCPP 1.6 units; UnitNone is sent as no unit at all.
    enum UnitOfMeasure {
        UnitWh = 0,
        UnitKWh = 1,
        UnitVarh = 2,
        UnitKvarh = 3,
        UnitW = 4,
        UnitKW = 5,
        UnitVar = 6,
        UnitKvar = 7,
        UnitA = 8,
        UnitV = 9,
        UnitCelsius = 10,
        UnitFahrenheit = 11,
        UnitK = 12,
        UnitPercent = 13,
        UnitNone = 14,
    };

    enum Location {
        Inlet = 0,
        Outlet = 1,
        Body = 2,
        Cable = 3,
        EV = 4,
    };

    enum ValueFormat {
        Raw = 0,
        SignedData = 1,
    };

    using ReadingContext = ::ReadingContext;

    SampledValue() = default;
    SampledValue(Measurand measurand, double value)
        : m_value(value)
        , m_measurand(measurand)
    {}

    double value() const { return m_value; }
    void setValue(double value) { m_value = value; }
    const std::optional<SignedMeterValue>& signedMeterValue() const { return m_signedMeterValue; }
    void setSignedMeterValue(const std::optional<SignedMeterValue>& value)
    {
        m_signedMeterValue = value;
    }
    ReadingContext context() const { return m_context; }
    void setContext(ReadingContext context) { m_context = context; }
    Measurand measurand() const { return m_measurand; }
    void setMeasurand(Measurand measurand) { m_measurand = measurand; }
    Location location() const { return m_location; }
    void setLocation(Location location) { m_location = location; }
    ValueFormat format() const { return m_format; }
    void setFormat(ValueFormat format) { m_format = format; }

    // 1 to 3 for a per-phase measurand, 0 for every other.
    int phase() const;
    // UnitNone for NoMeasurand and beyond.
    UnitOfMeasure unit() const;
    // The unit as the log lines write it, e.g. "Wh (T)" for the import register.
    QString unitText() const;
    // Energies in whole Wh (halves away from zero), every other value with one decimal.
    QString valueText() const;
    // "<value text> [<unit text>]".
    QString toString() const;
    bool isCurrentImportPhase() const;

    // The measurand of an OCPP measurand name (exact, whole text); NoMeasurand for any other.
    static Measurand measurandFromString(const QString& name);
    // Each name trimmed and converted; the combined current, voltage and power-factor values
    // are replaced by their three phases.
    static QSet<Measurand> measurandsFromStrings(const QStringList& names);

private:
    double m_value = 0;
    std::optional<SignedMeterValue> m_signedMeterValue;
    ReadingContext m_context = ReadingContext::SamplePeriodic;
    Measurand m_measurand = EnergyActiveImportRegister;
    Location m_location = Outlet;
    ValueFormat m_format = Raw;
};
