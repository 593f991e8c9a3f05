/*
 * Answers, for one charging profile, whether it applies now, which of its periods is in force,
 * what current that allows and whether it outranks another profile. Every question about "now"
 * goes through ScheduleClock, so a replaced clock moves all of them together. Validity is the
 * outer window; running also needs a start that has passed and a duration that has not.
 * takesPrecedenceOver() builds on both and falls back on the limit in amperes, and toJson() writes
 * the profile out, leaving out values that are unset.
 */
#include "schedule.h"

#include "logging.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <climits>

namespace {
// Shared by now() and set(). The function-local static is constructed on first use, so
// initialization order between source files does not matter.
std::function<QDateTime()>& clockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// Stands for "no period in force". Its limit of 0 means that a running schedule whose first period
// has not begun yields 0 A, not an unlimited current.
const SchedulePeriod NoPeriod(0, 0, 3);
constexpr int VoltsPerPhase = 230;

// Qt::ISODate has whole seconds, so milliseconds are dropped; a UTC time ends in Z.
QString isoText(const QDateTime& time)
{
    return time.toString(Qt::ISODate);
}
} // namespace

QDateTime ScheduleClock::now()
{
    const auto& clock = clockFunction();
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

void ScheduleClock::set(std::function<QDateTime()> clock)
{
    clockFunction() = std::move(clock);
}

namespace {
// The text names no zone, so Qt reads it as local time.
const QDateTime& openStart()
{
    static const QDateTime start =
        QDateTime::fromString(QStringLiteral("2010-01-01 00:00:00"), Qt::ISODate);
    return start;
}

const QDateTime& openEnd()
{
    static const QDateTime end =
        QDateTime::fromString(QStringLiteral("3000-01-01 00:00:00"), Qt::ISODate);
    return end;
}

// Local-time comparisons look up the time zone each time; the open bounds are fixed instants.
qint64 msecsOr(const QDateTime& stored, qint64 open)
{
    return stored.isValid() ? stored.toMSecsSinceEpoch() : open;
}
} // namespace

QDateTime Schedule::validFrom() const
{
    return m_validFrom.isValid() ? m_validFrom : openStart();
}

QDateTime Schedule::validTo() const
{
    return m_validTo.isValid() ? m_validTo : openEnd();
}

// Both bounds are inclusive. An open start still means 2010: with the clock at 1970, a profile
// without validFrom is not valid.
bool Schedule::isValidAt(const QDateTime& time) const
{
    static const qint64 start = openStart().toMSecsSinceEpoch();
    static const qint64 end = openEnd().toMSecsSinceEpoch();
    const qint64 t = time.toMSecsSinceEpoch();
    return t >= msecsOr(m_validFrom, start) && t <= msecsOr(m_validTo, end);
}

// Duration 0 means no end. The end itself still counts: a start at 10:00:00 with 3600 s runs up to
// and including 11:00:00 and has stopped half a second later.
bool Schedule::isRunning() const
{
    const QDateTime now = ScheduleClock::now();
    return isValidAt(now) && m_startSchedule.isValid() && !(now < m_startSchedule) &&
           (m_duration == 0 || !(m_startSchedule.addSecs(m_duration) < now));
}

// Negative while the start lies ahead. secsTo() gives 0 for an invalid start, which would look
// like a schedule beginning now, so currentPeriod() and _currentPeriod() test the start first.
qint64 Schedule::_secondsSinceStart() const
{
    return m_startSchedule.secsTo(ScheduleClock::now());
}

SchedulePeriod Schedule::period(int secondsFromStart) const
{
    if (m_duration != 0 && _secondsSinceStart() > m_duration) {
        qCCritical(lcSchedule) << "SchedulePeriod Schedule::period(int) const"
                               << "Requested time point is outside the duration of the schedule!";
        return NoPeriod;
    }
    SchedulePeriod taken = NoPeriod;
    // Needs periods in ascending order, since the search stops at the first later one. With starts
    // at 0, 1800 and 3600, second 2000 takes the period from 1800.
    for (const SchedulePeriod& each : m_periods) {
        if (each.startPeriod() > secondsFromStart)
            break;
        taken = each;
    }
    return taken;
}

SchedulePeriod Schedule::currentPeriod() const
{
    if (!m_startSchedule.isValid()) {
        qCCritical(lcSchedule) << "SchedulePeriod Schedule::currentPeriod() const"
                               << "Schedule is not valid!";
        return NoPeriod;
    }
    const qint64 seconds = _secondsSinceStart();
    // period() takes an int; clamping keeps a start more than about 68 years away from wrapping to
    // the other sign.
    return period(int(std::clamp<qint64>(seconds, INT_MIN, INT_MAX)));
}

SchedulePeriod Schedule::_currentPeriod() const
{
    // An invalid start gives no offset at all rather than one from the epoch.
    const qint64 seconds = m_startSchedule.isValid() ? _secondsSinceStart() : -1;
    // The end is inclusive, as in isRunning(). Before the start, or after the end, the result is
    // the 0 A period and a logged error.
    if (seconds >= 0 && (m_duration == 0 || seconds <= m_duration)) {
        SchedulePeriod taken = NoPeriod;
        // Has no early stop, so the last listed period that has begun wins; in an ascending list
        // that is the latest one.
        for (const SchedulePeriod& each : m_periods) {
            if (each.startPeriod() <= seconds)
                taken = each;
        }
        return taken;
    }
    qCCritical(lcSchedule) << "SchedulePeriod Schedule::_currentPeriod() const"
                           << "No period in range!" << seconds;
    return NoPeriod;
}

int Schedule::currentLimit() const
{
    const SchedulePeriod now = _currentPeriod();
    switch (m_chargingRateUnit) {
    case A:
        return now.limit();
    case W: {
        // Any count other than 1 is reckoned as 3 phases. Integer division rounds down: 11000 W
        // gives 3666 W per phase and so 15 A, while 11040 W gives exactly 16 A.
        const int phases = now.numberPhases() == 1 ? 1 : 3;
        return now.limit() / phases / VoltsPerPhase;
    }
    }
    qCCritical(lcSchedule) << "currentLimit"
                           << "Invalid charging rate unit:" << int(m_chargingRateUnit);
    return 0;
}

// Compares validity first, then running, then stack level within one purpose, then purpose, then
// the lower current. Equal profiles do not beat each other. The order is not transitive: a
// TxProfile at 32 A beats a TxDefaultProfile at 10 A, that one beats a ChargePointMaxProfile at 16
// A, and the latter beats the TxProfile.
bool Schedule::takesPrecedenceOver(const Schedule& other) const
{
    const QDateTime now = ScheduleClock::now();
    if (!isValidAt(now))
        return false;
    if (!other.isValidAt(now))
        return true;
    if (!isRunning())
        return false;
    if (!other.isRunning())
        return true;
    if (m_purpose == other.m_purpose)
        return m_stackLevel > other.m_stackLevel;
    if (m_purpose == TxProfile && other.m_purpose == TxDefaultProfile)
        return true;
    if (m_purpose == TxDefaultProfile && other.m_purpose == TxProfile)
        return false;
    // Limits of two units compare only as amperes.
    return currentLimit() < other.currentLimit();
}

QString Schedule::purposeString() const
{
    switch (m_purpose) {
    case ChargePointMaxProfile:
        return QStringLiteral("ChargePointMaxProfile");
    case TxDefaultProfile:
        return QStringLiteral("TxDefaultProfile");
    case TxProfile:
        return QStringLiteral("TxProfile");
    }
    // toJson() compares with this exact text to leave the purpose out, so both places must change
    // together.
    return QStringLiteral("N/A");
}

void Schedule::toJson(QJsonObject& object) const
{
    object.insert(QStringLiteral("connectorId"), m_connectorId);
    object.insert(QStringLiteral("chargingProfileId"), m_chargingProfileId);
    // 0 stands for no transaction, just as a duration of 0 further down stands for no end; neither
    // is written.
    if (m_transactionId != 0)
        object.insert(QStringLiteral("transactionId"), m_transactionId);
    object.insert(QStringLiteral("stackLevel"), m_stackLevel);
    const QString purpose = purposeString();
    if (purpose != QLatin1String("N/A"))
        object.insert(QStringLiteral("chargingProfilePurpose"), purpose);
    const char* kindText = m_kind == Absolute    ? "Absolute"
                           : m_kind == Recurring ? "Recurring"
                           : m_kind == Relative  ? "Relative"
                                                 : nullptr;
    if (kindText)
        object.insert(QStringLiteral("chargingProfileKind"), QString::fromLatin1(kindText));
    if (m_kind == Recurring && (m_recurrencyKind == Daily || m_recurrencyKind == Weekly))
        object.insert(QStringLiteral("recurrencyKind"), m_recurrencyKind == Daily
                                                            ? QStringLiteral("Daily")
                                                            : QStringLiteral("Weekly"));
    if (m_validFrom.isValid())
        object.insert(QStringLiteral("validFrom"), isoText(m_validFrom));
    if (m_validTo.isValid())
        object.insert(QStringLiteral("validTo"), isoText(m_validTo));

    QJsonObject schedule;
    if (m_chargingRateUnit == A || m_chargingRateUnit == W)
        schedule.insert(QStringLiteral("chargingRateUnit"),
                        m_chargingRateUnit == A ? QStringLiteral("A") : QStringLiteral("W"));
    if (m_duration != 0)
        schedule.insert(QStringLiteral("duration"), m_duration);
    // A relative start belongs to a transaction, not to the profile. Leaving it out also keeps a
    // moved start from counting as a change of the stored profiles.
    if (m_startSchedule.isValid() && m_kind != Relative)
        schedule.insert(QStringLiteral("startSchedule"), isoText(m_startSchedule));
    if (int(m_minChargingRate) != 0)
        schedule.insert(QStringLiteral("minChargingRate"), double(m_minChargingRate));
    QJsonArray periods;
    for (const SchedulePeriod& each : m_periods)
        periods.append(QJsonObject{{QStringLiteral("startPeriod"), each.startPeriod()},
                                   {QStringLiteral("limit"), each.limit()},
                                   {QStringLiteral("numberPhases"), each.numberPhases()}});
    // Inserted even when empty, so a reader finds the array in each profile.
    schedule.insert(QStringLiteral("chargingSchedulePeriod"), periods);
    object.insert(QStringLiteral("chargingSchedule"), schedule);
}
