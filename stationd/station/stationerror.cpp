#include "stationerror.h"

#include "busnames.h"

namespace {
struct Row {
    Alarms::AlarmType alarm;
    const char* vendorErrorCode;
};

// In order of precedence.
constexpr Row Rows[] = {
    {Alarms::AlarmType::KnConfiguration, "KnErrorConfiguration"},
    {Alarms::AlarmType::KnEmsOffline, "KnErrorOfflineEMS"},
    {Alarms::AlarmType::KnHomeOvercurrentShutdown, "KnHomeErrorOvercurrentShutdown"},
    {Alarms::AlarmType::KnClientIncorrectPSK, "KnClientIncorrectPSK"},
    {Alarms::AlarmType::KnClientConnectionRefused, "KnClientConnectionRefused"},
};

} // namespace

StationError StationError::fromAlarms(const QList<Alarms::AlarmType>& active)
{
    for (const Row& row : Rows) {
        if (active.contains(row.alarm))
            return {Ocpp::ChargePointErrorCode::OtherError, VendorIds::Station,
                    QString::fromLatin1(row.vendorErrorCode)};
    }
    return {};
}
