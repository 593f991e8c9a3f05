#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// The vocabulary of the control-unit driver's state, commands and signals.

// What the unit runs, as the driver last saw it.
enum class OcuState : quint8 {
    Application = 0,
    Updating = 1, // firmware is being written
    Updated = 2,  // firmware written, application not yet started
    Bootloader = 3,
    Offline = 4,
    Unknown = 5,    // not yet identified, or an unknown product
    Restarting = 6, // a reboot command was sent
};

enum class FirmwareUpdateState : int {
    Start = 0,
    Idle = 1,
    Transferring = 2,
    Transferred = 3,
    Failed = 4,
    Disabled = 5,
};

enum class RcdType : int {
    VAC_N4641_X900 = 0,
    MAGTRON_RCMU101SN_6MK = 1,
    Unknown = 2,
};

// The outcome of a manually started RCD self-test.
enum class RcdSelfTestResult : quint8 {
    TestOk = 0,
    VacX6FailedToTrigger = 1,
    VacX30FailedToTrigger = 2,
    NoResult = 3,
    OtherFailure = 4,
};

// The entries of the driver's command queue; each is carried out at a polling turn.
enum class OcuCommand : quint8 {
    WriteChargeControl = 0,
    WriteConfiguration = 1,
    RebootToBootloader = 2,
    Reboot = 3,
    Unlock = 4,
    Lock = 5,
    RunRcdSelfTest = 6,
    ReadContactorCycleCounts = 7,
    WriteCpStateMode = 8,
};

// The unit's numbering of the phases; the driver reports L1 to L3.
enum class Phase : int {
    NC = 0,
    L1 = 1,
    L2 = 2,
    L3 = 3,
};

// The kinds of contactor switching the unit counts.
enum class ContactorCycleKind : int {
    Soft = 0,
    Hard = 1,
};

// "Application", "Offline" ...; for log lines and test output.
QString ocuStateText(OcuState state);
QString ocuCommandText(OcuCommand command);

Q_DECLARE_METATYPE(OcuState)
Q_DECLARE_METATYPE(Phase)
