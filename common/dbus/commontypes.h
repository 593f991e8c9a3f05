#pragma once

#include "dbusenum.h"

#include <QMetaType>
#include <QObject>

namespace CommonTypes {
Q_NAMESPACE

// The control-pilot mode the session manager hands to the outlet daemon.
enum class CpStateMode : qint32 {
    MODE_NORMAL = 0,
    MODE_HLC = 1,
    MODE_E = 2,
};
Q_ENUM_NS(CpStateMode)

VT_DECLARE_DBUS_ENUM(CpStateMode)
} // namespace CommonTypes
