/*
 * Defines the alarm numbers as an enumeration known to Qt's meta-object system and streamed over
 * D-Bus; its underlying type must stay qint32, which DBusEnum::write asserts at compile time.
 */
#pragma once

#include "dbusenum.h"

#include <QList>
#include <QMetaType>
#include <QObject>

namespace Alarms {
Q_NAMESPACE

// 1 and 39 are not assigned. The numbers, not the names, travel on the wire.
enum class AlarmType : qint32 {
    UnknownError = 0,
    // Each number is written out, so inserting or moving a line shifts no other alarm's number.
    Fuse = 2,
    Earthbreaker = 3,
    Contactor = 4,
    McuTimeout = 5,
    HighTemperature = 6,
    ConnectorLockFailure = 7,
    CbcLoop = 8,
    OcuGeneric = 9,
    NoPp = 10,
    OcuRcmDc = 11,
    OcuRcmAc = 12,
    OcuTemperature1 = 13,
    OcuTemperature2 = 14,
    OcuSelftestFailed = 15,
    OcuGpioExpander = 16,
    OcuNegativeCp = 17,
    OcuEnergyMeter = 18,
    OcuRelayCountReached = 19,
    OcuFirmwareUpdateError = 20,
    OcuRcmCalibrationFailed = 21,
    EvOvercurrent = 22,
    SessionEnergyReached = 23,
    KnConfiguration = 24,
    KnClientLostConnection = 25,
    FwUpdateRebootAwaitingEvDisconnect = 26,
    KnEmsOffline = 27,
    KnHomeOvercurrentShutdown = 28,
    ExcessiveContactorToggleCycles = 29,
    OcuErrorModbusCommunication = 30,
    VentilationNotSupported = 31,
    FrequentPpChanges = 32,
    OcuErrorGmi = 33,
    OcuErrorFsmcuHeartbeatLost = 34,
    MaxEnergyOnInvalidIdReached = 35,
    SessionAuthenticationNotPossible = 36,
    KnClientIncorrectPSK = 37,
    KnClientConnectionRefused = 38,
    OcuRelayWelded = 40,
    EnergyMeterCommunication = 41,
    OcuCpShorted = 42,
    EichrechtError = 43,
};
// Needs the Q_NAMESPACE above. It lets QMetaEnum turn a number into its enumerator's name, so
// renaming one changes that text but not the wire; 39 yields no name.
Q_ENUM_NS(AlarmType)

VT_DECLARE_DBUS_ENUM(AlarmType)
} // namespace Alarms
