/*
 * Turns the JSON of a charging profile into a Schedule and refuses by exception what breaks the
 * rules. getSchedule() reads and checks the fields into locals first and fills the Schedule only
 * at the end, so a caller gets a finished object or none. The upper bounds for stack level and
 * period count come from settings read at each call. readStoredSchedule() sends a stored element
 * through the same checks and then adds its connector.
 */
#include "chargingprofile.h"

#include "logging.h"
#include "ocppfields.h"
#include "ocppsetting.h"

#include <QJsonArray>

#include <cmath>

namespace Ocpp {
namespace {
using OcppWsError::PropertyConstraintViolation;

// Never returns, so the code after each check may rely on the rule having held.
[[noreturn]] void refuse(const QString& message)
{
    throw PropertyConstraintViolation(message);
}

} // namespace

Schedule getSchedule(const QJsonObject& profile)
{
    for (const char* key : {"chargingProfileId", "stackLevel", "chargingProfilePurpose",
                            "chargingProfileKind", "chargingSchedule"})
        requireField(profile, QLatin1String(key));

    const int profileId = getInt(profile, QStringLiteral("chargingProfileId"));
    // Absence is kept apart from an id of 0: the schedule's transaction id is set only when the
    // field was there.
    const bool hasTransaction = profile.contains(QLatin1String("transactionId"));
    const int transactionId = hasTransaction ? getInt(profile, QStringLiteral("transactionId")) : 0;

    const int stackLevel = getInt(profile, QStringLiteral("stackLevel"));
    if (stackLevel < 0)
        refuse(QStringLiteral("Negative stack level is not supported"));
    // The maximum itself is still allowed: with a setting of 8, level 8 passes and level 9 is
    // refused.
    if (stackLevel > setting(Setting::ChargeProfileMaxStackLevel).toInt())
        refuse(QStringLiteral("Stack level is above max"));

    // The position in the list is cast straight to the enum, so the order of the words must match
    // the order of the enumerators. The same holds for the kind and the recurrency below.
    const auto purpose =
        Schedule::Purpose(getEnum(profile, QStringLiteral("chargingProfilePurpose"),
                                  {"ChargePointMaxProfile", "TxDefaultProfile", "TxProfile"}));
    const auto kind = Schedule::Kind(getEnum(profile, QStringLiteral("chargingProfileKind"),
                                             {"Absolute", "Recurring", "Relative"}));

    // Read for whatever kind carries it, but demanded only for a Recurring profile.
    std::optional<Schedule::RecurrencyKind> recurrency;
    if (profile.contains(QLatin1String("recurrencyKind")))
        recurrency = Schedule::RecurrencyKind(
            getEnum(profile, QStringLiteral("recurrencyKind"), {"Daily", "Weekly"}));
    else if (kind == Schedule::Recurring)
        refuse(QStringLiteral("A Recurring schedule needs a recurrencyKind!"));

    std::optional<QDateTime> validFrom;
    std::optional<QDateTime> validTo;
    if (profile.contains(QLatin1String("validFrom")))
        validFrom = getDateTime(profile, QStringLiteral("validFrom"));
    if (profile.contains(QLatin1String("validTo")))
        validTo = getDateTime(profile, QStringLiteral("validTo"));

    const QJsonObject schedule = getObject(profile, QStringLiteral("chargingSchedule"));
    std::optional<int> duration;
    // A missing duration stays unset and is not the same as 0, which is refused because such a
    // profile would have no time to run in.
    if (schedule.contains(QLatin1String("duration"))) {
        duration = getInt(schedule, QStringLiteral("duration"));
        if (*duration == 0)
            refuse(QStringLiteral("Profile can't be active due to duration==0"));
    }

    std::optional<QDateTime> start;
    // The start goes with the kind: a Relative profile must not carry one, an Absolute or
    // Recurring one must.
    if (schedule.contains(QLatin1String("startSchedule"))) {
        if (kind == Schedule::Relative)
            refuse(QStringLiteral("startSchedule can't be set for a Relative schedule"));
        start = getDateTime(schedule, QStringLiteral("startSchedule"));
    } else if (kind != Schedule::Relative) {
        refuse(QStringLiteral("startSchedule is required for an Absolute/Recurring schedule"));
    }

    // "A" is position 0 and "W" is position 1. Past this check amperes are the only unit left,
    // which is why the result gets Schedule::A as a constant.
    if (getEnum(schedule, QStringLiteral("chargingRateUnit"), {"A", "W"}) == 1)
        refuse(QStringLiteral("W is not supported"));

    const QJsonValue periodsValue = schedule.value(QLatin1String("chargingSchedulePeriod"));
    // A missing field is caught here as well, since an undefined value is no array.
    if (!periodsValue.isArray())
        refuse(QStringLiteral("chargingSchedulePeriod does not contain an array"));
    QList<SchedulePeriod> periods;
    for (const QJsonValue& element : periodsValue.toArray()) {
        const QJsonObject period = objectElement(element, QStringLiteral("chargingSchedulePeriod"));
        requireField(period, QStringLiteral("startPeriod"));
        requireField(period, QStringLiteral("limit"));
        SchedulePeriod made;
        made.setStartPeriod(getInt(period, QStringLiteral("startPeriod")));
        // Cut towards zero; a limit beyond the int range is no limit in amperes.
        const double limit = std::trunc(getDouble(period, QStringLiteral("limit")));
        // The clamp has to come before the cast, because converting a double outside the int range
        // is undefined. A limit of 16.9 becomes 16, and 1e12 becomes INT_MAX.
        made.setLimit(int(std::clamp(limit, double(INT_MIN), double(INT_MAX))));
        if (period.contains(QLatin1String("numberPhases")))
            made.setNumberPhases(getInt(period, QStringLiteral("numberPhases")));
        periods << made;
    }
    const int maxPeriods = setting(Setting::ChargingScheduleMaxPeriods).toInt();
    if (periods.size() > maxPeriods) {
        qCCritical(lcChargepointOcppJV16)
            << "getSchedule"
            << "Too many periods in the charging schedule:" << periods.size();
        refuse(
            QStringLiteral("Too many periods, %1, in the charging schedule").arg(periods.size()));
    }
    // Must stay ahead of the check on first(), which may not be called on an empty list.
    if (periods.isEmpty()) {
        qCCritical(lcChargepointOcppJV16) << "getSchedule"
                                          << "No periods in the charging schedule!";
        refuse(QStringLiteral("No periods, in the charging schedule"));
    }
    if (periods.first().startPeriod() != 0) {
        qCCritical(lcChargepointOcppJV16)
            << "getSchedule"
            << "First startPeriod in chargingSchedulePeriod is not 0!";
        refuse(QStringLiteral("First startPeriod in chargingSchedulePeriod is not 0"));
    }
    // Read for the check of its type alone; the value is not carried into the schedule.
    if (schedule.contains(QLatin1String("minChargingRate")))
        getDouble(schedule, QStringLiteral("minChargingRate"));

    // Optional fields are set only when present, so the others keep what a new Schedule starts
    // with.
    Schedule result;
    result.setChargingProfileId(profileId);
    if (hasTransaction)
        result.setTransactionId(transactionId);
    result.setStackLevel(stackLevel);
    result.setPurpose(purpose);
    result.setKind(kind);
    if (recurrency)
        result.setRecurrencyKind(*recurrency);
    if (validFrom)
        result.setValidFrom(*validFrom);
    if (validTo)
        result.setValidTo(*validTo);
    if (start)
        result.setStartSchedule(*start);
    if (duration)
        result.setDuration(*duration);
    result.setChargingRateUnit(Schedule::A);
    result.setPeriods(periods);
    return result;
}

// The connector stands beside the profile's own fields in the same object. getSchedule() does not
// look at it, so it has to be set here.
Schedule readStoredSchedule(const QJsonObject& element)
{
    requireField(element, QStringLiteral("connectorId"));
    const int connector = getInt(element, QStringLiteral("connectorId"));
    Schedule schedule = getSchedule(element);
    schedule.setConnectorId(connector);
    return schedule;
}

} // namespace Ocpp
