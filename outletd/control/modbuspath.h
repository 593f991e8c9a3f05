#pragma once

#include <QString>
#include <QtGlobal>

// The address of one Modbus RTU unit: channel 0 is the control-unit bus, 1 the external bus.
struct ModbusPath {
    int channel = 0;
    quint8 address = 0;

    QString toString() const { return QStringLiteral("modbus/%1/%2").arg(channel).arg(address); }
    bool operator==(const ModbusPath& other) const = default;
};
