#pragma once

#include <QDateTime>
#include <QString>

namespace Ocpp {

// OCPP 1.6 connector status, in the standard's order.
enum class ChargePointStatus : int {
    Available = 0,
    Preparing = 1,
    Charging = 2,
    SuspendedEV = 3,
    SuspendedEVSE = 4,
    Finishing = 5,
    Reserved = 6,
    Faulted = 7,
    Unavailable = 8,
};

// OCPP 1.6 error code, in the standard's order.
enum class ChargePointErrorCode : int {
    ConnectorLockFailure = 0,
    EVCommunicationError = 1,
    GroundFailure = 2,
    HighTemperature = 3,
    InternalError = 4,
    LocalListConflict = 5,
    NoError = 6,
    OtherError = 7,
    OverCurrentFailure = 8,
    OverVoltage = 9,
    PowerMeterFailure = 10,
    PowerSwitchFailure = 11,
    ReaderFailure = 12,
    ResetFailure = 13,
    UnderVoltage = 14,
    WeakSignal = 15,
};

// Not named toString: QTest looks that name up for printing and expects a char* from it.
// The protocol's text; a number outside the enumeration is sent as "Available".
QString statusToString(ChargePointStatus status);
// The protocol's text; a number outside the enumeration is sent as "OtherError".
QString errorCodeToString(ChargePointErrorCode errorCode);

// One connector's status report. info is sent only when not empty, cut to 50 characters.
struct StatusNotification {
    int connectorId = 0;
    ChargePointStatus status = ChargePointStatus::Available;
    ChargePointErrorCode errorCode = ChargePointErrorCode::NoError;
    QString vendorId;
    QString vendorErrorCode;
    QString info;
    QDateTime timestamp; // UTC
};

} // namespace Ocpp
