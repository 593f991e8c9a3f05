#pragma once

#include "busnames.h"

#include "alarmtypes.h"
#include "evsemanagertypes.h"
#include "ocpptypes.h"

#include <QList>
#include <QString>

// How an outlet's charge state, reservation and alarms read in the status the central system
// receives.
namespace OutletStatus {

// Sent with every vendor error code.
inline const QString VendorId = VendorIds::Station;

struct ErrorCode {
    Ocpp::ChargePointErrorCode code = Ocpp::ChargePointErrorCode::NoError;
    // Empty where the standard's code says it all.
    QString vendorErrorCode;
};

// Reserved while the outlet is free (Available, Connected, Finished) and reserved; otherwise
// the charge state's own status.
Ocpp::ChargePointStatus status(EvseManagerTypes::ChargeState state, bool reserved);

// The first alarm of a fixed order decides. Hardware faults count only while the outlet is
// Faulty, which without any known alarm reports OtherError "UNKNOWN_ERROR"; any other state
// without a listed alarm reports NoError.
ErrorCode errorCode(const QList<Alarms::AlarmType>& alarms, bool faulty);

// The whole record, stamped now (UTC); info stays empty.
Ocpp::StatusNotification notification(int connectorId, EvseManagerTypes::ChargeState state,
                                      bool reserved, const QList<Alarms::AlarmType>& alarms);

} // namespace OutletStatus
