/*
 * Turns loosely typed value maps and numbered outlets into the nullable data objects that the JSON
 * writer prints. Numbers for a meter go through numberOf, which separates a missing value from an
 * unreadable one. externalMeters applies fillMeterInfo to each map in list order.
 */
#include "energydtos.h"

#include "anynumber.h"
#include "textutils.h"

#include <cmath>

namespace dto {

namespace {
double numberOf(const QVariantMap& values, const char* key)
{
    const QVariant value = values.value(QLatin1String(key));
    if (!value.isValid())
        return 0;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // A value that is there but is no number becomes NaN, so it can't pass for a real 0.
    return ok ? number : std::nan("");
}
} // namespace

std::shared_ptr<MeterInfoDto> fillMeterInfo(const QVariantMap& values)
{
    auto meter = MeterInfoDto::createShared();
    meter->units = UnitsDto::createShared();
    meter->units->voltage = QStringLiteral("V");
    meter->units->current = QStringLiteral("A");
    meter->units->power = QStringLiteral("W");
    meter->units->energy = QStringLiteral("Wh");
    meter->lines.emplace();
    static const char* const voltages[] = {"voltage1", "voltage2", "voltage3"};
    static const char* const currents[] = {"current1", "current2", "current3"};
    for (int phase = 0; phase < 3; ++phase) {
        auto line = LineInfoDto::createShared();
        setAnyFloat32(line->voltage, numberOf(values, voltages[phase]));
        setAnyFloat32(line->current, numberOf(values, currents[phase]));
        meter->lines->emplace_back(QStringLiteral("L%1").arg(phase + 1), line);
    }
    setAnyFloat32(meter->power, numberOf(values, "power"));
    // A float is exact for whole numbers only up to 16777216, which 16777.216 kWh already reaches
    // in Wh; hence the 64-bit setter.
    setAnyFloat64(meter->totalenergy, numberOf(values, "total_energy") * 1000);
    // Set even when the map has none, giving an empty text, while path and status then stay null.
    meter->info = values.value(QStringLiteral("info")).toString();
    if (values.contains(QStringLiteral("path")))
        meter->path = values.value(QStringLiteral("path")).toString();
    if (values.contains(QStringLiteral("status")))
        meter->status = values.value(QStringLiteral("status")).toString();
    return meter;
}

QString outletMeterPath(int outlet, const QStringList& meterPaths)
{
    const std::string number = std::to_string(outlet);
    for (const QString& path : meterPaths) {
        const std::vector<std::string> parts = splitString(path.toStdString(), "/", false);
        // Compared as text: a part 07 does not match outlet 7.
        if (parts.size() > 2 && parts[2] == number)
            return path;
    }
    return QStringLiteral("N/A");
}

PairList<Object<OutletInfoDto>> outletEnergy(const std::map<int, Object<OutletInfoDto>>& outlets)
{
    std::vector<std::pair<QString, Object<OutletInfoDto>>> entries;
    // std::map runs in number order, so 2 comes before 10, which sorting the text keys would
    // reverse. No outlets gives an empty list, written as {} and not null.
    for (const auto& [number, info] : outlets)
        entries.emplace_back(QString::number(number), info);
    return entries;
}

Vector<Object<MeterInfoDto>> externalMeters(const QList<QVariantMap>& meters)
{
    std::vector<Object<MeterInfoDto>> result;
    for (const QVariantMap& values : meters)
        result.push_back(fillMeterInfo(values));
    return result;
}

} // namespace dto
