#pragma once

#include "dbusenum.h"

#include <QMetaType>
#include <QObject>
#include <QString>

namespace EvseManagerTypes {
Q_NAMESPACE

// The charge state of one outlet as the outlet daemon reports it.
enum class ChargeState : qint32 {
    Available = 0,
    ActiveCharging = 1,
    Pause = 2,
    EvReady = 3,
    Faulty = 4,
    Disabled = 5,
    Connected = 6,
    Penalty = 7,
    EvseReady = 8,
    Authorized = 9,
    Invalid = 10,
    VehicleMissing = 11,
    Finished = 12,
    SuspendHoldTimeContactor = 13,
    StopHoldTimeContactor = 14,
    Initializing = 15,
    Error = 16,
    Unknown = 17,
};
Q_ENUM_NS(ChargeState)

enum class ConnectorType : qint32 {
    Schuko = 0,
    SAE1772 = 1,
    MennekesCable = 2,
    MennekesOutlet = 3,
};
Q_ENUM_NS(ConnectorType)

// No wire form of its own.
enum class EnergyMeterStatus : qint32 {
    OK = 0,
    ERROR_CONNECTION = 1,
    ERROR_UNKNOWN = -1,
};
Q_ENUM_NS(EnergyMeterStatus)

// Display name of a charge state; a number outside the enumeration is named as such.
// Found by QTest's printing lookup too, so QCOMPARE cannot take charge states: tests compare
// them with QVERIFY or as integers.
QString toString(ChargeState state);

VT_DECLARE_DBUS_ENUM(ChargeState)
VT_DECLARE_DBUS_ENUM(ConnectorType)
} // namespace EvseManagerTypes
