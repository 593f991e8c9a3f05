#pragma once

#include "dbusenum.h"

#include <QMetaType>
#include <QObject>

namespace EnergyMeterSessionTypes {
Q_NAMESPACE

// State of a signed-metering session in an outlet's meter.
enum class EnergyMeterState : qint32 {
    Ready = 0,
    Starting = 1,
    Started = 2,
    Stopping = 3,
    Stopped = 4,
    Error = 5,
    OcmfDataPending = 6,
    Unknown = 7,
};
Q_ENUM_NS(EnergyMeterState)

VT_DECLARE_DBUS_ENUM(EnergyMeterState)
} // namespace EnergyMeterSessionTypes
