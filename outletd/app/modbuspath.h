#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

namespace Modbus {
Q_NAMESPACE
// The daemon's two RS-485 lines; the numbers are the ones ModbusPath::channel holds.
enum Channel : int {
    // "/dev/ttyModbusOcu": the control units, and the outlets' own meters.
    Internal = 0,
    // "/dev/ttyModbusExt": site and feedback meters.
    External = 1,
    Invalid = 2,
};
Q_ENUM_NS(Channel)

// The control unit of port p answers at 80 + p on the internal line.
constexpr int OcuUnitAddressBase = 80;
// Modbus RTU unit addresses end here.
constexpr int HighestUnitAddress = 247;
} // namespace Modbus

// The address of one Modbus RTU unit on one of the daemon's lines.
struct ModbusPath {
    int channel = Modbus::Internal;
    quint8 address = 0;

    // "modbus/<line>/<address>" where the line digit is 2 for Internal and 1 for External (not
    // the channel number); empty for any other channel.
    QString toPathString() const;
    // Syntax and range of an RS-485 path text, with a critical line for what is wrong.
    static bool validPathString(const QString& text);
    // The unit a valid path names; {Invalid, 0} otherwise.
    static ModbusPath fromPathString(const QString& text);
    // The control unit of a port.
    static constexpr ModbusPath ocu(int port)
    {
        return {Modbus::Internal, quint8(Modbus::OcuUnitAddressBase + port)};
    }

    bool operator==(const ModbusPath& other) const = default;
};
