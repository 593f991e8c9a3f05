/*
 * Counts the seconds the metered current spends above the rating and shuts the site's outlets down
 * when breaches grow too long or too frequent. Each tick first settles whether a lock is in force,
 * and only without one looks at the current. A breach that has lasted BreachSeconds is weighed
 * against the stored history every further second. Locks and breaches that could not be stored
 * wait in memory and are tried again each tick, so a failing database does not release a lock.
 */
#include "knmil.h"

#include "knclock.h"
#include "kncontrollerservices.h"
#include "logging.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {
// Up to and including this year the clock counts as not set, and the history is not consulted.
constexpr int LastInvalidYear = 2010;
} // namespace

KnMil::KnMil(int rating, int longBreachMinutes, double powerLimit,
             kirnet::energy_meter::EnergyMeter* meter, QObject* parent)
    : KnMeasuredAggregatedLoad(rating, powerLimit, meter, true, parent)
    , m_longBreachMinutes(longBreachMinutes)
{
    // After the limit update, which refreshes the readings, on the same tick.
    connect(&_updateTimer(), &QTimer::timeout, this, &KnMil::checkCurrentDraw);
}

KnMil::~KnMil()
{
    // Done here as well as in the base destructor, which runs only when the KnMil part that
    // checkCurrentDraw needs is already gone.
    _updateTimer().stop();
    _updateTimer().disconnect(this);
}

void KnMil::_lock()
{
    _addLimitOnAllPhases(KnLimitReason::SUSPENDED_MIL_STATE_THREE, 0);
}

bool KnMil::_saveUnsaved(MilDBManager* history)
{
    // The result tells only whether a lock is still waiting; waiting breaches do not hold the
    // outlets back. Without a history nothing is dropped.
    if (!history)
        return !m_unsavedLock;
    if (m_unsavedLock && history->addStateThreeBreach(m_unsavedLock->time, m_unsavedLock->cause))
        m_unsavedLock.reset();
    // Oldest first, stopping at the first failure, so the order is kept and nothing is lost.
    while (!m_unsavedBreaches.isEmpty() &&
           history->addBreach(m_unsavedBreaches.first().time, m_unsavedBreaches.first().duration))
        m_unsavedBreaches.removeFirst();
    return !m_unsavedLock;
}

void KnMil::checkCurrentDraw()
{
    // Under a lock or a bad clock the count is neither advanced nor reset.
    if (!_checkLocks())
        return;
    const double highest = _readings().max();
    // A current equal to the rating ends a breach: at 63 A, 63.0 ends it and 63.1 counts on. An
    // unknown reading ends it too.
    if (std::isnan(highest) || !(highest > double(rating()))) {
        // A breach is recorded when it ends, with that moment as its time; one shorter than
        // BreachSeconds leaves no record.
        if (m_secondsOverLimit >= BreachSeconds) {
            const Breach breach{KnClock::wallTimePoint(), m_secondsOverLimit};
            MilDBManager* history = KnControllerServices::instance().importLimitHistory();
            if (!history || !history->addBreach(breach.time, breach.duration)) {
                qCCritical(lcDatabaseMil) << "checkCurrentDraw"
                                          << "failed to write to database";
                m_unsavedBreaches.append(breach);
            }
        }
        m_secondsOverLimit = 0;
        return;
    }
    // One call counts as one second, so the count is right only while the timer ticks once a
    // second.
    ++m_secondsOverLimit;
    if (m_secondsOverLimit >= BreachSeconds)
        _handleStateTwo(m_secondsOverLimit);
}

bool KnMil::_checkLocks()
{
    if (KnClock::wallNow().date().year() <= LastInvalidYear) {
        _addLimitOnAllPhases(KnLimitReason::SUSPENDED_BAD_TIME, 0);
        return false;
    }
    _removeLimitOnAllPhases(KnLimitReason::SUSPENDED_BAD_TIME);

    MilDBManager* history = KnControllerServices::instance().importLimitHistory();
    if (!_saveUnsaved(history)) {
        // The lock holds from memory until the history has it.
        _lock();
        return false;
    }
    // Counting from the epoch takes in stored locks of any age.
    const MilDBManager::TimePoint epoch{};
    const std::optional<int> active =
        history ? history->countStateThreeBreaches(epoch, MilBreachStatus::Active) : std::nullopt;
    if (active && *active > 0) {
        _lock();
        return false;
    }
    const std::optional<int> superLocked =
        history ? history->countStateThreeBreaches(epoch, MilBreachStatus::SuperLocked)
                : std::nullopt;
    if (superLocked && *superLocked > 0) {
        _lock();
        return false;
    }
    // L1 stands for all phases here, because _lock sets the limit on all of them together.
    if (!active || !superLocked) {
        // Unreadable: a lock in force stays in force; without one the seconds are counted.
        if (heldLimit(Phase::L1, KnLimitReason::SUSPENDED_MIL_STATE_THREE))
            return false;
        return true;
    }
    _removeLimitOnAllPhases(KnLimitReason::SUSPENDED_MIL_STATE_THREE);
    return true;
}

void KnMil::_handleStateTwo(int secondsOverLimit)
{
    MilDBManager* history = KnControllerServices::instance().importLimitHistory();
    const MilDBManager::TimePoint now = KnClock::wallTimePoint();
    const MilDBManager::TimePoint latest =
        history ? history->latestStateThreeBreach() : MilDBManager::TimePoint{};
    // Neither span reaches back past the latest lock, so breaches that came before it do not count
    // towards a new one.
    const MilDBManager::TimePoint shortStart =
        std::max(now - std::chrono::seconds(ShortSpanSeconds), latest);
    const MilDBManager::TimePoint dayStart =
        std::max(now - std::chrono::seconds(DaySeconds), latest);
    const std::optional<int> shortCount =
        history ? history->countBreaches(BreachSeconds, shortStart) : std::nullopt;
    const std::optional<int> dayCount =
        history ? history->countBreaches(BreachSeconds, dayStart) : std::nullopt;
    const std::optional<std::int64_t> daySum =
        history ? history->sumBreachDurations(BreachSeconds, dayStart) : std::nullopt;
    if (!shortCount || !dayCount || !daySum) {
        qCCritical(lcKnServerMil) << "_handleStateTwo"
                                  << "failed to read from database, shutting down site as a "
                                     "precaution";
        // For this second; the next check lifts it unless a lock is stored.
        _lock();
        return;
    }
    // The running breach is not stored yet, so the counts cover earlier ones: one in the short
    // span makes this the second, three in the day make it the fourth. The first case that matches
    // decides the stored cause.
    const std::int64_t duration = secondsOverLimit;
    // With a setting of 5 minutes, 300 seconds trigger and 299 do not.
    if (duration >= std::int64_t(m_longBreachMinutes) * 60) {
        qCInfo(lcKnServerMil) << "_handleStateTwo"
                              << "long breach triggered";
        _handleStateThree(MilBreachCause::Long);
    } else if (*shortCount > 0) {
        qCInfo(lcKnServerMil) << "_handleStateTwo"
                              << "2 short breaches triggered within a short span";
        _handleStateThree(MilBreachCause::Burst);
    } else if (*dayCount > 2) {
        qCInfo(lcKnServerMil) << "_handleStateTwo"
                              << "more than 3 short breaches triggered within 24 hours";
        _handleStateThree(MilBreachCause::Short);
    } else if (duration + *daySum > TotalBreachSeconds) {
        qCInfo(lcKnServerMil) << "_handleStateTwo"
                              << "lots of short breaches have triggered totaling 8 minutes";
        _handleStateThree(MilBreachCause::Total);
    }
}

void KnMil::_handleStateThree(MilBreachCause cause)
{
    MilDBManager* history = KnControllerServices::instance().importLimitHistory();
    const MilDBManager::TimePoint now = KnClock::wallTimePoint();
    // The two writes are tried independently, and whichever fails is kept for _saveUnsaved with
    // the same time. If just the breach fails, the lock is already in the history and only the
    // breach waits.
    const bool lockStored = history && history->addStateThreeBreach(now, cause);
    const bool breachStored = history && history->addBreach(now, m_secondsOverLimit);
    if (!lockStored)
        m_unsavedLock = Lock{now, cause};
    if (!breachStored)
        m_unsavedBreaches.append(Breach{now, m_secondsOverLimit});
    // The breach has been stored or queued above; a count left standing would record it again once
    // the lock is lifted.
    m_secondsOverLimit = 0;
    if (!lockStored || !breachStored)
        qCCritical(lcDatabaseMil) << "_handleStateThree"
                                  << "failed to write to database";
    // Locked from this second on, not the next.
    _lock();
}
