#pragma once

#include "dbusenum.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QVariantMap>

// ISO 15118 values exchanged with the high-level-communication controller.
namespace SeccTypes {
Q_NAMESPACE

enum class EnergyTransferMode : qint32 {
    AC_Single_Phase = 0,
    AC_Three_Phase = 1,
    DC_Core = 2,
    DC_Extended = 3,
    DC_Combo_Core = 4,
    DC_Unique = 5,
    AC_BPT_Single_Phase = 6,
    AC_BPT_Three_Phase = 7,
};
Q_ENUM_NS(EnergyTransferMode)

enum class ChargingProgress : qint32 {
    Terminate = 0,
    Pause = 1,
};
Q_ENUM_NS(ChargingProgress)

enum class V2GCommunicationState : qint32 {
    SetupFinished = 0,
    Terminated = 1,
};
Q_ENUM_NS(V2GCommunicationState)

// One map per schedule entry, usually "Start" (uint), "MaxChargePower" (double) and an
// optional "Duration" (uint); the type itself does not restrict keys. Wire form aa{sv}.
using PowerSchedules_t = QList<QVariantMap>;
// Schedules by identifier, ascending. Wire form a{yaa{sv}}.
using ChargingSchedules_t = QMap<quint8, PowerSchedules_t>;

VT_DECLARE_DBUS_ENUM(EnergyTransferMode)
VT_DECLARE_DBUS_ENUM(ChargingProgress)
VT_DECLARE_DBUS_ENUM(V2GCommunicationState)
} // namespace SeccTypes
