#include "ocuerrorcode.h"

namespace {
struct ErrorEntry {
    OcuErrorCode code;
    int registerBit; // -1: not reported by the unit
    const char* text;
};

// In ascending code order. Register bits 3 and 4 are not in the order of the codes.
constexpr ErrorEntry Errors[] = {
    {OcuErrorCode::VacTriggeredDC, 15, "VacTriggeredDC"},
    {OcuErrorCode::VacTriggeredAC, 14, "VacTriggeredAC"},
    {OcuErrorCode::VacError, 13, "VacError"},
    {OcuErrorCode::Temperature1, 12, "Temperature1"},
    {OcuErrorCode::Temperature2, 11, "Temperature2"},
    {OcuErrorCode::EvDiode, 10, "EvDiode"},
    {OcuErrorCode::RelayWelded, 9, "RelayWelded"},
    {OcuErrorCode::LockError, 8, "LockError"},
    {OcuErrorCode::FuseError, 7, "FuseError"},
    {OcuErrorCode::Contactor, 6, "Contactor"},
    {OcuErrorCode::RelayCounterReached, -1, "RelayCounterReached"},
    {OcuErrorCode::EnergyMeter, 3, "EnergyMeter"},
    {OcuErrorCode::GPIOExpander, 4, "GPIOExpander"},
    {OcuErrorCode::SelfTestFailed, 2, "SelfTestFailed"},
    {OcuErrorCode::MasterHeartbeatMissing, 1, "MasterHeartbeatMissing"},
    {OcuErrorCode::VacCalibrationFailed, 0, "VacCalibrationFailed"},
};
} // namespace

namespace OcuErrors {

QString text(OcuErrorCode code)
{
    if (code == OcuErrorCode::NoError)
        return QStringLiteral("NoError");
    for (const ErrorEntry& entry : Errors) {
        if (entry.code == code)
            return QString::fromLatin1(entry.text);
    }
    return QStringLiteral("UnknownError");
}

QList<OcuErrorCode> errorCodesFromRegister(quint16 chargeErrorStatus)
{
    QList<OcuErrorCode> codes;
    for (const ErrorEntry& entry : Errors) {
        if (entry.registerBit >= 0 && (chargeErrorStatus & (1u << entry.registerBit)))
            codes << entry.code;
    }
    return codes;
}

quint16 registerFromErrorCodes(const QList<OcuErrorCode>& codes)
{
    quint16 value = 0;
    for (const ErrorEntry& entry : Errors) {
        if (entry.registerBit >= 0 && codes.contains(entry.code))
            value |= quint16(1u << entry.registerBit);
    }
    return value;
}

} // namespace OcuErrors
