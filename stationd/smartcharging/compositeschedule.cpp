/*
 * Picks the installed profiles that concern the connector, collects the offsets in the window at
 * which one of them may change, and looks up the resulting limit at those offsets only, as it
 * stays constant between them. Equal neighbouring results are merged into one period. Limits are
 * compared in whole amperes whatever unit a profile uses; the requested unit is applied at the
 * very end. Times are compared in whole UTC seconds.
 */
#include "compositeschedule.h"

#include <algorithm>
#include <set>

namespace {
constexpr int VoltsPerPhase = 230;
constexpr qint64 Day = 24 * 3600;

struct Limit {
    int amps = 0;
    int phases = 3;
};

// The window counts whole seconds; a start within a second counts from its beginning.
QDateTime whole(const QDateTime& time)
{
    return time.isValid() ? QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), Qt::UTC) : time;
}

// A value other than 1 counts as three phases, including an unset or two-phase one.
int phasesOf(int numberPhases)
{
    return numberPhases == 1 ? 1 : 3;
}

int toAmps(const Schedule& schedule, const SchedulePeriod& period)
{
    if (schedule.chargingRateUnit() == Schedule::A)
        return period.limit();
    // A power is spread over the phases and rounded down: 11040 W on three phases is 16 A, 11000 W
    // is 15 A.
    return period.limit() / phasesOf(period.numberPhases()) / VoltsPerPhase;
}

bool appliesTo(const Schedule& schedule, int connector)
{
    // Connector 0 sees only the station's own profiles. On an outlet a TxProfile must name that
    // outlet, while the other purposes also apply when set for connector 0.
    if (connector == 0)
        return schedule.connectorId() == 0;
    if (schedule.purpose() == Schedule::TxProfile)
        return schedule.connectorId() == connector;
    return schedule.connectorId() == connector || schedule.connectorId() == 0;
}

qint64 repetition(const Schedule& schedule)
{
    return schedule.recurrencyKind() == Schedule::Weekly ? 7 * Day : Day;
}

// The starts of the schedule's runs that may reach into [from, to).
QList<QDateTime> starts(const Schedule& schedule, const QDateTime& origin, const QDateTime& from,
                        const QDateTime& to)
{
    if (schedule.kind() == Schedule::Relative)
        return {origin};
    const QDateTime start = whole(schedule.startSchedule());
    if (!start.isValid())
        return {};
    if (schedule.kind() == Schedule::Absolute)
        return {start};
    const qint64 step = repetition(schedule);
    // Begins one run early, because the previous run may still reach into the window. For a daily
    // schedule begun 10 days and 6 hours before the window, first is 9. A start after the window's
    // beginning is clamped to run 0, as no run comes before the start itself.
    qint64 first = start.secsTo(from) / step - 1;
    first = std::max<qint64>(first, 0);
    QList<QDateTime> runs;
    for (qint64 k = first; start.addSecs(k * step) < to; ++k)
        runs << start.addSecs(k * step);
    return runs;
}

// The limit the schedule sets at t, if it is running then.
std::optional<Limit> limitAt(const Schedule& schedule, const QDateTime& origin, const QDateTime& t)
{
    if (!schedule.isValidAt(t))
        return std::nullopt;
    QDateTime start;
    if (schedule.kind() == Schedule::Recurring) {
        const QDateTime base = whole(schedule.startSchedule());
        if (!base.isValid() || t < base)
            return std::nullopt;
        // Steps back to the latest run begun by t: with a daily base on Monday 08:00 and t on
        // Wednesday 07:00, 47 hours hold one full day, so the run began on Tuesday 08:00.
        start = base.addSecs(base.secsTo(t) / repetition(schedule) * repetition(schedule));
    } else {
        start = schedule.kind() == Schedule::Relative ? origin : whole(schedule.startSchedule());
    }
    if (!start.isValid() || t < start)
        return std::nullopt;
    const qint64 offset = start.secsTo(t);
    // A duration of 0 means no end. Otherwise the end is exclusive: a run of 3600 s no longer
    // applies at offset 3600.
    if (schedule.duration() != 0 && offset >= schedule.duration())
        return std::nullopt;
    std::optional<SchedulePeriod> inForce;
    // The loop stops at the first period still to come, so it relies on the periods being sorted
    // by start. If even the first one lies ahead, the schedule sets no limit yet.
    for (const SchedulePeriod& period : schedule.periods()) {
        if (period.startPeriod() > offset)
            break;
        inForce = period;
    }
    if (!inForce)
        return std::nullopt;
    return Limit{toAmps(schedule, *inForce), phasesOf(inForce->numberPhases())};
}
} // namespace

std::optional<Schedule> CompositeSchedule::compose(const QList<Schedule>& installed,
                                                   const QMap<int, QDateTime>& transactionStarts,
                                                   int connector, const QDateTime& from,
                                                   int duration, Schedule::RateUnit unit,
                                                   int maximumAmps)
{
    duration = std::clamp(duration, 1, MaximumDuration);
    const QDateTime to = from.addSecs(duration);
    // A connector without a transaction yields an invalid time here, and relative profiles then
    // count from the window's start.
    const QDateTime started = transactionStarts.value(connector);
    const QDateTime origin = whole(started.isValid() ? started : from);
    QList<Schedule> candidates;
    for (const Schedule& schedule : installed)
        if (appliesTo(schedule, connector))
            candidates << schedule;

    // Every moment at which one of them may change its limit.
    std::set<qint64> moments{0};
    // Offset 0 is in the set already and the window's end is exclusive. The set sorts the offsets
    // and drops duplicates, which the building of periods below depends on.
    const auto add = [&](const QDateTime& at) {
        const qint64 offset = from.secsTo(at);
        if (at.isValid() && offset > 0 && offset < duration)
            moments.insert(offset);
    };
    for (const Schedule& schedule : std::as_const(candidates)) {
        add(schedule.storedValidFrom());
        // The last valid second still belongs to the profile, so the change comes one second
        // later.
        if (schedule.storedValidTo().isValid())
            add(schedule.storedValidTo().addSecs(1));
        for (const QDateTime& start : starts(schedule, origin, from, to)) {
            for (const SchedulePeriod& period : schedule.periods())
                add(start.addSecs(period.startPeriod()));
            if (schedule.duration() != 0)
                add(start.addSecs(schedule.duration()));
        }
    }

    // Within a purpose the highest running stack level; a TxProfile over the defaults, the
    // outlet's default over the station's; the station maximum caps either.
    enum Slot { Tx, OwnDefault, StationDefault, StationMax };
    const auto slotOf = [connector](const Schedule& schedule) {
        switch (schedule.purpose()) {
        case Schedule::TxProfile:
            return Tx;
        case Schedule::TxDefaultProfile:
            // For connector 0 the station's default counts as the own one, because both ids are 0.
            return schedule.connectorId() == connector ? OwnDefault : StationDefault;
        case Schedule::ChargePointMaxProfile:
            break;
        }
        return StationMax;
    };
    const auto limitOf = [&](const QDateTime& t) -> std::optional<Limit> {
        std::optional<Limit> best[4];
        int levels[4] = {-1, -1, -1, -1};
        for (const Schedule& schedule : std::as_const(candidates)) {
            const std::optional<Limit> limit = limitAt(schedule, origin, t);
            const Slot slot = slotOf(schedule);
            // Levels start at -1 so that stack level 0 can win. The comparison is strict: of two
            // running profiles with the same level, the one earlier in the list stays.
            if (limit && schedule.stackLevel() > levels[slot]) {
                best[slot] = limit;
                levels[slot] = schedule.stackLevel();
            }
        }
        std::optional<Limit> result =
            best[Tx] ? best[Tx] : (best[OwnDefault] ? best[OwnDefault] : best[StationDefault]);
        // The station maximum replaces the result only when it is lower: 16 A over a TxProfile of
        // 32 A gives 16 A, with the phases of the maximum. It also stands alone when nothing else
        // applies.
        if (best[StationMax] && (!result || best[StationMax]->amps < result->amps))
            result = best[StationMax];
        return result;
    };

    QList<SchedulePeriod> periods;
    bool anyProfile = false;
    for (const qint64 offset : moments) {
        std::optional<Limit> limit = limitOf(from.addSecs(offset));
        anyProfile = anyProfile || limit.has_value();
        // A gap between profiles is filled with the connector's maximum on three phases;
        // anyProfile was updated before, so filled gaps do not count as a profile.
        if (!limit)
            limit = Limit{maximumAmps, 3};
        // In watts, 16 A on three phases become 11040.
        const int value =
            unit == Schedule::A ? limit->amps : limit->amps * VoltsPerPhase * limit->phases;
        const SchedulePeriod period(int(offset), value, limit->phases);
        // A moment that changes neither limit nor phases adds no period; the previous one simply
        // runs on.
        if (!periods.isEmpty() && periods.last().limit() == period.limit() &&
            periods.last().numberPhases() == period.numberPhases())
            continue;
        periods << period;
    }
    if (!anyProfile)
        return std::nullopt;

    Schedule composite;
    composite.setConnectorId(connector);
    composite.setKind(Schedule::Absolute);
    // The periods' offsets were counted from this time, so it has to be the start of the schedule.
    composite.setStartSchedule(from);
    composite.setDuration(duration);
    composite.setChargingRateUnit(unit);
    composite.setPeriods(periods);
    return composite;
}
