/*
 * Maps each measurand to its unit and log text, formats values for the log and turns configured
 * measurand names into a set. The enum numbers carry the logic: they index the Units table, and
 * the three phases of a combined value follow it directly. Reordering the enum therefore breaks
 * both the table and measurandsFromStrings.
 */
#include "sampledvalue.h"

#include <QHash>

#include <cmath>
#include <iterator>

namespace {
// One row per measurand. In the text a leading minus marks an export, (T) a register, (I) an
// interval, and a final digit the phase.
struct MeasurandUnit {
    SampledValue::UnitOfMeasure unit;
    const char* text;
};

// Indexed by measurand, 0 to SoC.
constexpr MeasurandUnit Units[] = {
    {SampledValue::UnitWh, "-Wh (T)"},
    {SampledValue::UnitWh, "Wh (T)"},
    {SampledValue::UnitVarh, "-Varh (T)"},
    {SampledValue::UnitVarh, "Varh (T)"},
    {SampledValue::UnitWh, "-Wh (I)"},
    {SampledValue::UnitWh, "Wh (I)"},
    {SampledValue::UnitVarh, "-Varh (I)"},
    {SampledValue::UnitVarh, "Varh (I)"},
    {SampledValue::UnitW, "-W"},
    {SampledValue::UnitW, "W"},
    {SampledValue::UnitNone, "N/A"},
    {SampledValue::UnitNone, "N/A"},
    {SampledValue::UnitNone, "N/A"},
    {SampledValue::UnitNone, "N/A"},
    {SampledValue::UnitVar, "-Var"},
    {SampledValue::UnitVar, "Var"},
    {SampledValue::UnitA, "-A"},
    {SampledValue::UnitA, "-A1"},
    {SampledValue::UnitA, "-A2"},
    {SampledValue::UnitA, "-A3"},
    {SampledValue::UnitA, "A"},
    {SampledValue::UnitA, "A1"},
    {SampledValue::UnitA, "A2"},
    {SampledValue::UnitA, "A3"},
    {SampledValue::UnitV, "V"},
    {SampledValue::UnitV, "V1"},
    {SampledValue::UnitV, "V2"},
    {SampledValue::UnitV, "V3"},
    {SampledValue::UnitCelsius, "C"},
    {SampledValue::UnitA, "A (PWM)"},
    {SampledValue::UnitW, "W (PWM)"},
    {SampledValue::UnitNone, "Hz"},
    {SampledValue::UnitNone, "RPM"},
    {SampledValue::UnitNone, "%"},
};
// Stops the build when a row is added or left out. It cannot notice two swapped rows, so their
// order has to be checked against the enum by hand.
static_assert(std::size(Units) == SampledValue::SoC + 1);

const MeasurandUnit* unitOf(SampledValue::Measurand measurand)
{
    // NoMeasurand is 34, one past the last row, so it gets a null pointer like any other number
    // outside the table. Both callers test for that.
    if (measurand < 0 || measurand > SampledValue::SoC)
        return nullptr;
    return &Units[measurand];
}
} // namespace

int SampledValue::phase() const
{
    // Combined values such as Voltage, and measurands without phases, fall to the default and give
    // 0.
    switch (m_measurand) {
    case PowerFactorL1:
    case CurrentExportL1:
    case CurrentImportL1:
    case VoltageL1:
        return 1;
    case PowerFactorL2:
    case CurrentExportL2:
    case CurrentImportL2:
    case VoltageL2:
        return 2;
    case PowerFactorL3:
    case CurrentExportL3:
    case CurrentImportL3:
    case VoltageL3:
        return 3;
    default:
        return 0;
    }
}

SampledValue::UnitOfMeasure SampledValue::unit() const
{
    const MeasurandUnit* entry = unitOf(m_measurand);
    return entry ? entry->unit : UnitNone;
}

QString SampledValue::unitText() const
{
    const MeasurandUnit* entry = unitOf(m_measurand);
    return QString::fromLatin1(entry ? entry->text : "N/A");
}

QString SampledValue::valueText() const
{
    const UnitOfMeasure u = unit();
    // Reactive energy has UnitVarh and so does not enter this branch. An active energy of 1234.5
    // is written "1235", a reactive one "1234.5".
    if (u == UnitWh || u == UnitKWh) {
        // Adding 0 turns the -0 of a small negative value into 0.
        return QString::number(std::round(m_value) + 0.0, 'f', 0);
    }
    return QString::number(m_value, 'f', 1);
}

QString SampledValue::toString() const
{
    // The two-argument form fills both places in one pass, so the "%" in the unit of SoC is never
    // searched for a place marker: 55 gives "55.0 [%]".
    return QStringLiteral("%1 [%2]").arg(valueText(), unitText());
}

bool SampledValue::isCurrentImportPhase() const
{
    // The combined CurrentImport does not count, only its three phases.
    return m_measurand == CurrentImportL1 || m_measurand == CurrentImportL2 ||
           m_measurand == CurrentImportL3;
}

// The table is built at the first call and kept. The lookup is case-sensitive and does not trim:
// "voltage" or "Voltage " gives NoMeasurand, which is why measurandsFromStrings trims first.
SampledValue::Measurand SampledValue::measurandFromString(const QString& name)
{
    // Power.Offered and the per-phase values have no name of their own.
    static const QHash<QString, Measurand> names{
        {QStringLiteral("Current.Export"), CurrentExport},
        {QStringLiteral("Current.Import"), CurrentImport},
        {QStringLiteral("Current.Offered"), CurrentOffered},
        {QStringLiteral("Energy.Active.Export.Register"), EnergyActiveExportRegister},
        {QStringLiteral("Energy.Active.Import.Register"), EnergyActiveImportRegister},
        {QStringLiteral("Energy.Reactive.Export.Register"), EnergyReactiveExportRegister},
        {QStringLiteral("Energy.Reactive.Import.Register"), EnergyReactiveImportRegister},
        {QStringLiteral("Energy.Active.Export.Interval"), EnergyActiveExportInterval},
        {QStringLiteral("Energy.Active.Import.Interval"), EnergyActiveImportInterval},
        {QStringLiteral("Energy.Reactive.Export.Interval"), EnergyReactiveExportInterval},
        {QStringLiteral("Energy.Reactive.Import.Interval"), EnergyReactiveImportInterval},
        {QStringLiteral("Frequency"), Frequency},
        {QStringLiteral("Power.Active.Export"), PowerActiveExport},
        {QStringLiteral("Power.Active.Import"), PowerActiveImport},
        {QStringLiteral("Power.Factor"), PowerFactor},
        {QStringLiteral("Power.Reactive.Export"), PowerReactiveExport},
        {QStringLiteral("Power.Reactive.Import"), PowerReactiveImport},
        {QStringLiteral("RPM"), Rpm},
        {QStringLiteral("SoC"), SoC},
        {QStringLiteral("Temperature"), Temperature},
        {QStringLiteral("Voltage"), Voltage},
    };
    return names.value(name, NoMeasurand);
}

QSet<SampledValue::Measurand> SampledValue::measurandsFromStrings(const QStringList& names)
{
    QSet<Measurand> measurands;
    // A name that is not known puts NoMeasurand into the set and is not dropped, so callers have
    // to expect that member. Repeated names collapse into one, and an empty list gives an empty
    // set.
    for (const QString& name : names)
        measurands.insert(measurandFromString(name.trimmed()));
    // The measurands whose L1 to L3 follow them directly in the enum. Another one may join only if
    // its phases are numbered the same way.
    static constexpr Measurand Combined[] = {CurrentExport, CurrentImport, Voltage, PowerFactor};
    for (const Measurand combined : Combined) {
        // remove is true only when the value was in the set, so phases are added just for what was
        // configured. Voltage (24) is taken out and 25, 26 and 27 go in.
        if (measurands.remove(combined)) {
            for (int phase = 1; phase <= 3; ++phase)
                measurands.insert(Measurand(combined + phase));
        }
    }
    return measurands;
}
