/*
 * Answers sensor queries from presets held in the base class's property store. Each method logs
 * its call first, then reads its preset with presetValue(), which adds no log entry. Map results
 * are kept as text in the form name=number,name=number and parsed anew on every call, so a changed
 * preset shows in the next answer.
 */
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
    declareProperty(PresetInterface, QStringLiteral("Luminance"), QStringLiteral("ambient=120"));
    declareProperty(PresetInterface, QStringLiteral("Voltages"),
                    QStringLiteral("supply12=12000,supply5=5000"));
    declareProperty(PresetInterface, QStringLiteral("Sensors0"), QStringLiteral("board=250"));
    declareProperty(PresetInterface, QStringLiteral("Sensors1"), QStringLiteral("supply12=12000"));
    declareProperty(PresetInterface, QStringLiteral("TamperPinState"), false);
}

QMap<QString, int> HardwareMonitorObject::GetTemperature()
{
    recordCall();
    // Only this query looks at Failing; the other ones keep answering.
    if (presetValue(PresetInterface, QStringLiteral("Failing")).toBool()) {
        // The error reply replaces the return value, so the empty map is not sent.
        sendErrorReply(QDBusError::Failed, QStringLiteral("sensors unreadable"));
        return {};
    }
    return _readings(QStringLiteral("Temperatures"));
}

QMap<QString, int> HardwareMonitorObject::GetLuminance()
{
    recordCall();
    return _readings(QStringLiteral("Luminance"));
}

QMap<QString, int> HardwareMonitorObject::GetVoltage()
{
    recordCall();
    return _readings(QStringLiteral("Voltages"));
}

QMap<QString, int> HardwareMonitorObject::GetSensors(int sensorType)
{
    recordCall();
    // Type 1 reads the preset Sensors1. A type without a declared preset, such as 7, gives an
    // empty map and no error.
    return _readings(QStringLiteral("Sensors%1").arg(sensorType));
}

bool HardwareMonitorObject::GetTamperPinState()
{
    recordCall();
    return presetValue(PresetInterface, QStringLiteral("TamperPinState")).toBool();
}

// Turns "board=250,cpu=420" into {board: 250, cpu: 420}; a repeated name keeps its last number.
QMap<QString, int> HardwareMonitorObject::_readings(const QString& name)
{
    QMap<QString, int> readings;
    const QString preset = presetValue(PresetInterface, name).toString();
    for (const QString& entry : preset.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        bool ok = false;
        const int tenths = entry.mid(equals + 1).trimmed().toInt(&ok);
        // Without a '=' the index is -1 and the whole entry is parsed as a number, so "250" alone
        // passes ok and is dropped by the index test, as is "=250" with its missing name.
        if (equals > 0 && ok)
            readings.insert(entry.left(equals).trimmed(), tenths);
    }
    return readings;
}
