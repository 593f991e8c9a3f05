/*
 * Answers the meter calls from preset values, looked up anew on each call, so a changed preset
 * counts at once. Each slot records the call and then, where its answer depends on the path, looks
 * the path up. In info and metervalues an entry in PathMeters comes first and the Meters list is
 * asked after it; the other path queries know Meters only. The names the slots put together must
 * match the ones the constructor declares.
 */
#include "measurementmanagerobject.h"

#include "comorvexslavecontrollermeasurementmanageradaptor.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Meter");
} // namespace

MeasurementManagerObject::MeasurementManagerObject(QObject* parent)
    : SimObject(parent)
{
    // As a child of this object the adaptor is found by Qt D-Bus when the object is exported with
    // its adaptors, and it is deleted together with it.
    new MeasurementManagerAdaptor(this);
    declareProperty(PresetInterface, QStringLiteral("Meters"),
                    QStringList{QStringLiteral("modbus/2/1")});
    declareProperty(PresetInterface, QStringLiteral("Info"), QStringLiteral("SIM:00000001"));
    declareProperty(PresetInterface, QStringLiteral("TotalEnergy"), 0.0);
    declareProperty(PresetInterface, QStringLiteral("Power"), 0.0);
    declareProperty(PresetInterface, QStringLiteral("ErrorRate"), 0.0);
    // Makes Current1 to Current3 and Voltage1 to Voltage3, the names _phaseReading builds again
    // when it reads.
    for (int phase = 1; phase <= 3; ++phase) {
        declareProperty(PresetInterface, QStringLiteral("Current%1").arg(phase), 0.0);
        declareProperty(PresetInterface, QStringLiteral("Voltage%1").arg(phase), 230.0);
    }
    declareProperty(PresetInterface, QStringLiteral("ModbusRegister"), ushort(0));
    declareProperty(PresetInterface, QStringLiteral("PathMeters"), QStringLiteral("{}"));
}

// Text that is not a JSON object, a path without an entry and an entry that is not an object all
// end as an empty map. Callers take an empty map as "no entry", so a path preset as {} falls back
// to the shared readings.
QVariantMap MeasurementManagerObject::_pathMeter(const QString& path) const
{
    const QJsonObject all =
        QJsonDocument::fromJson(
            presetValue(PresetInterface, QStringLiteral("PathMeters")).toString().toUtf8())
            .object();
    return all.value(path).toObject().toVariantMap();
}

bool MeasurementManagerObject::_known(const QString& path) const
{
    return presetValue(PresetInterface, QStringLiteral("Meters")).toStringList().contains(path);
}

double MeasurementManagerObject::_reading(const QString& name) const
{
    return presetValue(PresetInterface, name).toDouble();
}

// The stem "Voltage" with phase 2 reads "Voltage2". Other phases than 1 to 3 have no preset
// declared and give NaN without a lookup.
double MeasurementManagerObject::_phaseReading(const char* name, int phase) const
{
    if (phase < 1 || phase > 3)
        return std::numeric_limits<double>::quiet_NaN();
    return _reading(QString::fromLatin1(name) + QString::number(phase));
}

double MeasurementManagerObject::current(const QString& path, int phase)
{
    recordCall();
    // The path is tested before the phase: phase 4 gives NaN on a known meter but 0.0 on an
    // unknown one.
    return _known(path) ? _phaseReading("Current", phase) : 0.0;
}

double MeasurementManagerObject::getErrorRate(const QString& path)
{
    recordCall();
    // An unknown meter gives NaN here, not the 0.0 of the current, power, energy and voltage
    // queries, so it differs from an error rate of zero.
    return _known(path) ? _reading(QStringLiteral("ErrorRate"))
                        : std::numeric_limits<double>::quiet_NaN();
}

QString MeasurementManagerObject::info(const QString& path)
{
    recordCall();
    const QVariantMap own = _pathMeter(path);
    // An entry without an "info" key still counts and answers an empty text, not the shared
    // preset.
    if (!own.isEmpty())
        return own.value(QStringLiteral("info")).toString();
    return _known(path) ? presetValue(PresetInterface, QStringLiteral("Info")).toString()
                        : QStringLiteral("N/A");
}

bool MeasurementManagerObject::meterExists(const QString& path)
{
    recordCall();
    return _known(path);
}

QStringList MeasurementManagerObject::meterList()
{
    recordCall();
    return presetValue(PresetInterface, QStringLiteral("Meters")).toStringList();
}

QVariantMap MeasurementManagerObject::metervalues(const QString& path)
{
    recordCall();
    const QVariantMap own = _pathMeter(path);
    // The entry replaces the shared values as a whole and nothing is merged, so an entry holding
    // only "info" answers an empty map.
    if (!own.isEmpty()) {
        QVariantMap values;
        const QVariantMap preset = own.value(QStringLiteral("values")).toMap();
        for (auto it = preset.cbegin(); it != preset.cend(); ++it) {
            const QVariant& value = it.value();
            // A double without a fraction, such as 16.0, goes out as the integer 16, while 16.5
            // stays a double. Testing the type first keeps a text such as "16" a text.
            if (value.isNull())
                values.insert(it.key(), std::numeric_limits<double>::quiet_NaN());
            else if (value.typeId() == QMetaType::Double &&
                     value.toDouble() == std::trunc(value.toDouble()))
                values.insert(it.key(), qint64(value.toDouble()));
            else
                values.insert(it.key(), value);
        }
        return values;
    }
    if (!_known(path))
        return {};
    // Both status values are fixed; only a PathMeters entry can answer others.
    QVariantMap values{
        {QStringLiteral("energymeter_status"), 0},
        {QStringLiteral("status"), QStringLiteral("Connected")},
        {QStringLiteral("total_energy"), _reading(QStringLiteral("TotalEnergy"))},
        {QStringLiteral("power"), _reading(QStringLiteral("Power"))},
    };
    for (int phase = 1; phase <= 3; ++phase) {
        values.insert(QStringLiteral("current%1").arg(phase), _phaseReading("Current", phase));
        values.insert(QStringLiteral("voltage%1").arg(phase), _phaseReading("Voltage", phase));
    }
    return values;
}

double MeasurementManagerObject::power(const QString& path)
{
    recordCall();
    return _known(path) ? _reading(QStringLiteral("Power")) : 0.0;
}

// The arguments are ignored: one preset answers for all devices and registers, and
// setModbusRegister reports success without changing it.
ushort MeasurementManagerObject::readModbusRegister(ushort, ushort)
{
    recordCall();
    return presetValue(PresetInterface, QStringLiteral("ModbusRegister")).value<ushort>();
}

void MeasurementManagerObject::setDisabled(const QString&, bool)
{
    recordCall();
}

bool MeasurementManagerObject::setModbusRegister(ushort, ushort, ushort)
{
    recordCall();
    return true;
}

double MeasurementManagerObject::totalEnergy(const QString& path)
{
    recordCall();
    return _known(path) ? _reading(QStringLiteral("TotalEnergy")) : 0.0;
}

double MeasurementManagerObject::voltage(const QString& path, int phase)
{
    recordCall();
    return _known(path) ? _phaseReading("Voltage", phase) : 0.0;
}
