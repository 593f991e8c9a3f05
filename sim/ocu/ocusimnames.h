#pragma once

#include <QString>

// Where the control-unit simulator is steered: its bus name for the /sim control, the object
// that records the frames of the line and one object per simulated unit.
namespace OcuSimNames {
inline const QString Service = QStringLiteral("org.vantrel.sim.ocu");
inline const QString BusPath = QStringLiteral("/ocu");
inline const QString UnitInterface = QStringLiteral("org.vantrel.sim.Ocu");
inline QString unitPath(int port)
{
    return BusPath + QLatin1Char('/') + QString::number(port);
}
// A meter on the same line, at its unit address.
inline const QString MeterInterface = QStringLiteral("org.vantrel.sim.Em580");
inline QString meterPath(int address)
{
    return BusPath + QStringLiteral("/meter/") + QString::number(address);
}
// The control-unit line of the outlet daemon, below VT_ROOT.
inline const QString DefaultDevice = QStringLiteral("/dev/ttyModbusOcu");
} // namespace OcuSimNames
