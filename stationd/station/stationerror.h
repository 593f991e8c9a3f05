#pragma once

#include "alarmtypes.h"
#include "ocpptypes.h"

#include <QList>
#include <QString>

// The error a station-level status notification reports for the station's own alarms.
struct StationError {
    Ocpp::ChargePointErrorCode errorCode = Ocpp::ChargePointErrorCode::NoError;
    QString vendorId;
    QString vendorErrorCode;

    // The first alarm of a fixed order that is active decides; other alarms report NoError.
    static StationError fromAlarms(const QList<Alarms::AlarmType>& active);
};
