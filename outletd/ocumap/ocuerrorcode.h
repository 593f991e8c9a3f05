#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// One active error of a control unit. Each code is a single bit of its own; the unit reports
// them in its error register with a bit order of its own (see errorCodesFromRegister).
enum class OcuErrorCode : quint16 {
    NoError = 0x0000,
    VacTriggeredDC = 0x0001,
    VacTriggeredAC = 0x0002,
    VacError = 0x0004,
    Temperature1 = 0x0008,
    Temperature2 = 0x0010,
    EvDiode = 0x0020,
    RelayWelded = 0x0040,
    LockError = 0x0080,
    FuseError = 0x0100,
    Contactor = 0x0200,
    // The daemon's own; no register bit produces it.
    RelayCounterReached = 0x0400,
    EnergyMeter = 0x0800,
    GPIOExpander = 0x1000,
    SelfTestFailed = 0x2000,
    MasterHeartbeatMissing = 0x4000,
    VacCalibrationFailed = 0x8000,
};

namespace OcuErrors {
// The code's name; "UnknownError" for a value that is not one of the codes.
QString text(OcuErrorCode code);
// The codes that a ChargeErrorStatus value carries, in ascending code order.
QList<OcuErrorCode> errorCodesFromRegister(quint16 chargeErrorStatus);
// The register value that carries the codes; codes without a register bit are left out.
quint16 registerFromErrorCodes(const QList<OcuErrorCode>& codes);
} // namespace OcuErrors

Q_DECLARE_METATYPE(OcuErrorCode)
