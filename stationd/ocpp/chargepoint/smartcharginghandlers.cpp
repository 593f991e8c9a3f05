// The charging-profile calls, on the station's schedule manager.
#include "chargepoint16.h"

#include "chargesession.h"
#include "chargingprofile.h"
#include "embeddedstation.h"
#include "logging.h"
#include "ocppfields.h"
#include "ocppsetting.h"
#include "outlet.h"
#include "schedulemanager.h"

#include <QJsonArray>

#include <optional>

namespace Ocpp {
namespace {
using OcppWsError::InternalError;
using OcppWsError::PropertyConstraintViolation;

QJsonObject status(const char* word)
{
    return {{QStringLiteral("status"), QLatin1String(word)}};
}

} // namespace

QJsonObject ChargePoint16::_handleSetChargingProfile(QJsonObject payload)
{
    requireField(payload, QStringLiteral("connectorId"));
    requireField(payload, QStringLiteral("csChargingProfiles"));
    const int connectorId = getInt(payload, QStringLiteral("connectorId"));
    Schedule schedule = getSchedule(getObject(payload, QStringLiteral("csChargingProfiles")));
    schedule.setConnectorId(connectorId);

    switch (schedule.purpose()) {
    case Schedule::TxProfile: {
        Outlet* outlet = _outlet(connectorId);
        ChargeSession* session = outlet ? outlet->session() : nullptr;
        if (!session || !session->isValid())
            throw PropertyConstraintViolation(
                QStringLiteral("TxProfile can only be used if there's on ongoing transaction"));
        if (schedule.transactionId() != 0 && schedule.transactionId() != session->ocppTransaction())
            return status("Rejected");
        break;
    }
    case Schedule::ChargePointMaxProfile:
        if (connectorId != 0)
            throw PropertyConstraintViolation(
                QStringLiteral("ChargePointMaxProfile is only allowed for connector 0"));
        if (schedule.kind() == Schedule::Relative)
            return status("Rejected");
        break;
    case Schedule::TxDefaultProfile:
        break;
    }

    ScheduleManager* schedules = m_station ? m_station->scheduleManager() : nullptr;
    if (!schedules) {
        qCWarning(lcChargepointOcppJV16) << "_handleSetChargingProfile"
                                         << "No schedule manager";
        return status("Rejected");
    }
    if (schedules->storeSchedule(schedule) == ScheduleManager::Change::NotStored) {
        qCWarning(lcChargepointOcppJV16) << "_handleSetChargingProfile"
                                         << "Rejected: the profile could not be stored";
        return status("Rejected");
    }
    return status("Accepted");
}

QJsonObject ChargePoint16::_handleClearChargingProfile(QJsonObject payload)
{
    ScheduleManager* schedules = m_station ? m_station->scheduleManager() : nullptr;
    // The answer knows no refusal: a profile that would come back after a restart is an error.
    const auto answer = [](ScheduleManager::Change change) {
        if (change == ScheduleManager::Change::NotStored)
            throw InternalError(QStringLiteral("The charging profiles could not be stored"));
        return status(change == ScheduleManager::Change::Done ? "Accepted" : "Unknown");
    };
    if (payload.contains(QLatin1String("id"))) {
        const int id = getInt(payload, QStringLiteral("id"));
        return schedules ? answer(schedules->clearScheduleById(id)) : status("Unknown");
    }
    std::optional<int> connectorId;
    std::optional<Schedule::Purpose> profilePurpose;
    std::optional<int> stackLevel;
    if (payload.contains(QLatin1String("connectorId")))
        connectorId = getInt(payload, QStringLiteral("connectorId"));
    if (payload.contains(QLatin1String("chargingProfilePurpose")))
        profilePurpose =
            Schedule::Purpose(getEnum(payload, QStringLiteral("chargingProfilePurpose"),
                                      {"ChargePointMaxProfile", "TxDefaultProfile", "TxProfile"}));
    if (payload.contains(QLatin1String("stackLevel")))
        stackLevel = getInt(payload, QStringLiteral("stackLevel"));
    if (!schedules)
        return status("Accepted");
    const ScheduleManager::Change change =
        schedules->clearSchedule(connectorId, profilePurpose, stackLevel);
    // Clearing what is not there is done.
    return answer(change == ScheduleManager::Change::NothingMatched ? ScheduleManager::Change::Done
                                                                    : change);
}

// The limits the installed profiles set on the connector from now on, in the unit asked for.
QJsonObject ChargePoint16::_handleGetCompositeSchedule(QJsonObject payload)
{
    requireField(payload, QStringLiteral("connectorId"));
    requireField(payload, QStringLiteral("duration"));
    const int connectorId = getInt(payload, QStringLiteral("connectorId"));
    const int duration = getInt(payload, QStringLiteral("duration"));
    Schedule::RateUnit unit = Schedule::A;
    if (payload.contains(QLatin1String("chargingRateUnit")) &&
        getEnum(payload, QStringLiteral("chargingRateUnit"), {"A", "W"}) == 1)
        unit = Schedule::W;
    ScheduleManager* schedules = m_station ? m_station->scheduleManager() : nullptr;
    const bool known = connectorId == 0 || (connectorId > 0 && _outlet(connectorId));
    if (!schedules || !known || duration < 0) {
        qCInfo(lcChargepointOcppJV16) << "_handleGetCompositeSchedule"
                                      << "Rejected for connector" << connectorId;
        return status("Rejected");
    }
    const Setting::Type fuse = connectorId == 0   ? Setting::Fuse
                               : connectorId == 1 ? Setting::Outlet1Fuse
                                                  : Setting::Outlet2Fuse;
    const std::optional<Schedule> composite =
        schedules->compositeSchedule(connectorId, duration, unit, setting(fuse).toInt());
    QJsonObject reply{{QStringLiteral("status"), QStringLiteral("Accepted")},
                      {QStringLiteral("connectorId"), connectorId}};
    if (!composite)
        return reply;
    const QString start = composite->startSchedule().toUTC().toString(Qt::ISODate);
    QJsonArray periods;
    for (const SchedulePeriod& period : composite->periods())
        periods.append(QJsonObject{{QStringLiteral("startPeriod"), period.startPeriod()},
                                   {QStringLiteral("limit"), period.limit()},
                                   {QStringLiteral("numberPhases"), period.numberPhases()}});
    reply.insert(QStringLiteral("scheduleStart"), start);
    reply.insert(QStringLiteral("chargingSchedule"),
                 QJsonObject{{QStringLiteral("duration"), composite->duration()},
                             {QStringLiteral("startSchedule"), start},
                             {QStringLiteral("chargingRateUnit"),
                              unit == Schedule::W ? QStringLiteral("W") : QStringLiteral("A")},
                             {QStringLiteral("chargingSchedulePeriod"), periods}});
    return reply;
}

} // namespace Ocpp
