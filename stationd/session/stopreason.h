#pragma once

#include <QString>

// Why a charging session ended: the OCPP 1.6 stop reasons plus InvalidTime. The numbers are
// stored in the session table.
enum class StopReason : int {
    EmergencyStop = 0,
    EVDisconnected = 1,
    HardReset = 2,
    Local = 3,
    Other = 4,
    PowerLoss = 5,
    Reboot = 6,
    Remote = 7,
    SoftReset = 8,
    UnlockCommand = 9,
    DeAuthorized = 10,
    InvalidTime = 11,
};

// Not named toString: QTest looks that name up for printing and expects a char* from it.
// The reason's name; "Other" for a number outside the enumeration.
QString stopReasonToString(StopReason reason);
