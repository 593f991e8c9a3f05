#include "sampledvalue.h"

#include <QHash>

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
    for (const QString& name : names)
        measurands.insert(measurandFromString(name.trimmed()));
    static constexpr Measurand Combined[] = {CurrentExport, CurrentImport, Voltage, PowerFactor};
    for (const Measurand combined : Combined) {
        if (measurands.remove(combined)) {
            for (int phase = 1; phase <= 3; ++phase)
                measurands.insert(Measurand(combined + phase));
        }
    }
    return measurands;
}
