/*
 * Turns an outlet's charge state, reservation flag and present alarms into the status record for
 * the central system. Constant tables pair an alarm with a standard code and, where needed, a
 * vendor text; the order of their rows is the priority. notification() builds the record: it
 * derives the fault flag from the charge state, takes the error from errorCode() and the status
 * from status(), and adds the time. Nothing is kept between calls.
 */
#include "outletstatus.h"

#include "chargestate.h"

#include <QDateTime>

#include <cstddef>

namespace {
using Alarms::AlarmType;
using Code = Ocpp::ChargePointErrorCode;
using EvseManagerTypes::ChargeState;

struct Row {
    AlarmType alarm;
    Code code;
    // Null becomes an empty string in fromRow(), and notification() then leaves the vendor id
    // unset too.
    const char* vendorErrorCode;
};

// Conditions that matter in every state, most telling first.
constexpr Row Everywhere[] = {
    {AlarmType::ConnectorLockFailure, Code::ConnectorLockFailure, nullptr},
    {AlarmType::HighTemperature, Code::HighTemperature, nullptr},
    {AlarmType::CbcLoop, Code::OtherError, "CBC_LOOP"},
    {AlarmType::NoPp, Code::OtherError, "NoPPDetected"},
    {AlarmType::EvOvercurrent, Code::OtherError, "EVOverCurrent"},
    {AlarmType::MaxEnergyOnInvalidIdReached, Code::OtherError, "MaxEnergyOnInvalidIdReached"},
    {AlarmType::SessionEnergyReached, Code::OtherError, "SessionEnergyReached"},
    {AlarmType::KnClientLostConnection, Code::OtherError, "KnErrorClientLostConnection"},
    {AlarmType::FwUpdateRebootAwaitingEvDisconnect, Code::OtherError,
     "FWUpdateRebootAwaitingEVDisconnect"},
    {AlarmType::KnEmsOffline, Code::OtherError, "KnErrorOfflineEMS"},
    {AlarmType::KnHomeOvercurrentShutdown, Code::OtherError, "KnHomeErrorOvercurrentShutdown"},
    {AlarmType::VentilationNotSupported, Code::OtherError, "VentilationNotSupported"},
    {AlarmType::FrequentPpChanges, Code::OtherError, "FrequentPPChanges"},
};

// Searched after Everywhere while the outlet is not Faulty. An alarm listed only in Faulty stays
// unreported in these states: {Fuse} alone gives NoError.
constexpr Row NotFaulty[] = {
    {AlarmType::OcuRelayCountReached, Code::OtherError, "OcuErrorRelayCount"},
    {AlarmType::OcuCpShorted, Code::EVCommunicationError, nullptr},
    {AlarmType::SessionAuthenticationNotPossible, Code::OtherError,
     "SessionAuthenticationNotPossible"},
    {AlarmType::KnClientIncorrectPSK, Code::OtherError, "KnClientIncorrectPSK"},
    {AlarmType::KnClientConnectionRefused, Code::OtherError, "KnClientConnectionRefused"},
    {AlarmType::EnergyMeterCommunication, Code::PowerMeterFailure, nullptr},
};

// Searched in place of NotFaulty, not after it, so the alarms of that table are repeated here.
// Without its row here, such an alarm would read as UNKNOWN_ERROR once the outlet is Faulty and no
// other row matches.
constexpr Row Faulty[] = {
    {AlarmType::ExcessiveContactorToggleCycles, Code::OtherError, "ExcessiveContactorToggleCycles"},
    {AlarmType::OcuErrorModbusCommunication, Code::OtherError, "OcuErrorModbusCommunication"},
    {AlarmType::McuTimeout, Code::OtherError, "MCU_NOT_RESPONDING"},
    {AlarmType::OcuRcmDc, Code::OtherError, "OcuErrorRCMDC"},
    {AlarmType::OcuRcmAc, Code::GroundFailure, nullptr},
    {AlarmType::OcuTemperature1, Code::OtherError, "OcuErrorTemperature1"},
    {AlarmType::OcuTemperature2, Code::OtherError, "OcuErrorTemperature2"},
    {AlarmType::OcuSelftestFailed, Code::OtherError, "OcuErrorSelfTest"},
    {AlarmType::OcuGpioExpander, Code::OtherError, "OcuErrorGPIOExpander"},
    {AlarmType::OcuNegativeCp, Code::OtherError, "OcuErrorNegativeCP"},
    {AlarmType::OcuEnergyMeter, Code::OtherError, "OcuErrorEnergyMeter"},
    {AlarmType::OcuRelayCountReached, Code::OtherError, "OcuErrorRelayCount"},
    {AlarmType::OcuFirmwareUpdateError, Code::OtherError, "OcuErrorFirmwareUpdate"},
    {AlarmType::OcuRcmCalibrationFailed, Code::OtherError, "OcuErrorRCMCalibration"},
    {AlarmType::KnConfiguration, Code::OtherError, "KnErrorConfiguration"},
    {AlarmType::Fuse, Code::OverCurrentFailure, nullptr},
    {AlarmType::Earthbreaker, Code::GroundFailure, nullptr},
    {AlarmType::Contactor, Code::PowerSwitchFailure, nullptr},
    {AlarmType::OcuGeneric, Code::OtherError, "OcuErrorGeneric"},
    {AlarmType::OcuCpShorted, Code::EVCommunicationError, nullptr},
    {AlarmType::SessionAuthenticationNotPossible, Code::OtherError,
     "SessionAuthenticationNotPossible"},
    {AlarmType::KnClientIncorrectPSK, Code::OtherError, "KnClientIncorrectPSK"},
    {AlarmType::KnClientConnectionRefused, Code::OtherError, "KnClientConnectionRefused"},
    {AlarmType::OcuRelayWelded, Code::PowerSwitchFailure, "OcuRelayWelded"},
    {AlarmType::EnergyMeterCommunication, Code::PowerMeterFailure, nullptr},
    {AlarmType::EichrechtError, Code::OtherError, "EichrechtError"},
};

// Walks the table, not the alarm list, so the order in which alarms were raised does not matter.
// With {NoPp, HighTemperature}, Everywhere yields HighTemperature, whose row stands earlier. The
// pointer refers to a constant table and stays valid after the call; null means no row matched.
template <std::size_t N>
const Row* firstPresent(const Row (&rows)[N], const QList<AlarmType>& alarms)
{
    for (const Row& row : rows) {
        if (alarms.contains(row.alarm))
            return &row;
    }
    return nullptr;
}

OutletStatus::ErrorCode fromRow(const Row& row)
{
    return {row.code, row.vendorErrorCode ? QString::fromLatin1(row.vendorErrorCode) : QString()};
}
} // namespace

namespace OutletStatus {

Ocpp::ChargePointStatus status(ChargeState state, bool reserved)
{
    // A state that is not available keeps its own status even when reserved, so a reservation does
    // not hide a fault.
    if (reserved && isAvailable(state))
        return Ocpp::ChargePointStatus::Reserved;
    return toChargePointStatus(state);
}

ErrorCode errorCode(const QList<AlarmType>& alarms, bool faulty)
{
    if (const Row* row = firstPresent(Everywhere, alarms))
        return fromRow(*row);
    // A Faulty outlet with {Fuse, OcuGeneric} reports OverCurrentFailure without a vendor text,
    // because Fuse has the earlier row.
    if (const Row* row = faulty ? firstPresent(Faulty, alarms) : firstPresent(NotFaulty, alarms))
        return fromRow(*row);
    if (faulty)
        return {Code::OtherError, QStringLiteral("UNKNOWN_ERROR")};
    return {};
}

Ocpp::StatusNotification notification(int connectorId, ChargeState state, bool reserved,
                                      const QList<AlarmType>& alarms)
{
    const ErrorCode error = errorCode(alarms, state == ChargeState::Faulty);
    Ocpp::StatusNotification record;
    record.connectorId = connectorId;
    record.status = status(state, reserved);
    record.errorCode = error.code;
    record.vendorErrorCode = error.vendorErrorCode;
    // The test looks at the text and not at OtherError, because OcuRelayWelded carries a vendor
    // text beside a standard code.
    if (!error.vendorErrorCode.isEmpty())
        record.vendorId = VendorId;
    record.timestamp = QDateTime::currentDateTimeUtc();
    return record;
}

} // namespace OutletStatus
