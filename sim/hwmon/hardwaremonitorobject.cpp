#include "hardwaremonitorobject.h"

#include "comorvexhardwaremonitoradaptor.h"

namespace {
const QString PresetInterface = QStringLiteral("org.vantrel.sim.HardwareMonitor");
} // namespace

HardwareMonitorObject::HardwareMonitorObject(QObject* parent)
    : SimObject(parent)
{
    new HardwaremonitorAdaptor(this);
    declareProperty(PresetInterface, QStringLiteral("Temperatures"),
                    QStringLiteral("board=250,cpu=420"));
    declareProperty(PresetInterface, QStringLiteral("Failing"), false);
}

QMap<QString, int> HardwareMonitorObject::GetTemperature()
{
    recordCall();
    if (presetValue(PresetInterface, QStringLiteral("Failing")).toBool()) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("sensors unreadable"));
        return {};
    }
    QMap<QString, int> readings;
    const QString preset = presetValue(PresetInterface, QStringLiteral("Temperatures")).toString();
    for (const QString& entry : preset.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        bool ok = false;
        const int tenths = entry.mid(equals + 1).trimmed().toInt(&ok);
        if (equals > 0 && ok)
            readings.insert(entry.left(equals).trimmed(), tenths);
    }
    return readings;
}
