// The reset rules of a site that the import limiter locked, on the import-limit history.
#include "knutil.h"

#include "knclock.h"
#include "kncontroller.h"
#include "kncontrollerservices.h"
#include "knnode.h"
#include "kntimings.h"
#include "logging.h"
#include "mildbmanager.h"

#include <QDebug>

namespace {
// A site rated 100 or more gets out of a lock by waiting, a smaller one by a limited number of
// resets: 100 gives ResetWait, 99 gives ResetCount.
constexpr int WaitRegimeRating = 100;

// Cutoffs and resolve times are compared with breach times kept in the history, so they are taken
// from the wall clock and not from a monotonic one.
MilDBManager::TimePoint now()
{
    return KnClock::wallTimePoint();
}
} // namespace

// A missing history or a failed count reads as 0 here, so false means that no lock is known, not
// that there is none. Callers that must tell the two apart use resetStatus, which answers
// DatabaseError.
bool KnUtil::milIsLocked()
{
    MilDBManager* history = KnControllerServices::instance().importLimitHistory();
    const std::optional<int> count =
        history ? history->activeStateThreeBreachCount() : std::nullopt;
    return count.value_or(0) > 0;
}

bool KnUtil::milIsPermanentLocked()
{
    MilDBManager* history = KnControllerServices::instance().importLimitHistory();
    const std::optional<int> count = history ? history->superLockCount() : std::nullopt;
    return count.value_or(0) > 0;
}

// The controller is tested first because both later questions are put to it. The regime is worked
// out afresh on each call, so a changed root rating moves the site to the other rule at once.
MilRegime KnUtil::milRegime()
{
    KnController* controller = KnController::instance();
    if (!controller)
        return MilRegime::NotRunning;
    if (!controller->usesMil())
        return MilRegime::NotUsed;
    return controller->root()->rating() >= WaitRegimeRating ? MilRegime::ResetWait
                                                            : MilRegime::ResetCount;
}

// Only reads and reports; the writes are left to resetStateThreeLock. The order of the checks
// decides the answer when several apply: regime, readable history, super-lock, no lock, and last
// the rule of the regime.
MilResetStatus KnUtil::resetStatus()
{
    qCDebug(lcKnServerMil) << "resetStatus"
                           << "Checking if reset is possible...";
    const MilRegime regime = milRegime();
    if (regime == MilRegime::NotRunning) {
        qCDebug(lcKnServerMil) << "resetStatus"
                               << "KIRNET is not enabled";
        return MilResetStatus::NotRunning;
    }
    if (regime == MilRegime::NotUsed) {
        qCDebug(lcKnServerMil) << "resetStatus"
                               << "MIL is not enabled";
        return MilResetStatus::NotUsed;
    }
    MilDBManager* history = KnControllerServices::instance().importLimitHistory();
    const std::optional<int> active =
        history ? history->activeStateThreeBreachCount() : std::nullopt;
    const std::optional<int> superLocks = history ? history->superLockCount() : std::nullopt;
    // Both counts must be known before any verdict. Taking an unreadable count as 0 would report
    // NotLocked for a site that may be locked.
    if (!active || !superLocks) {
        qCWarning(lcKnServerMil) << "resetStatus"
                                 << "Could not get active MIL breaches from database";
        return MilResetStatus::DatabaseError;
    }
    qCDebug(lcKnServerMil) << "resetStatus"
                           << "Active state-3 breaches:" << *active;
    // Tested before the active count, so a super-locked site reports SuperLocked even when no
    // state-three breach is active.
    if (*superLocks > 0) {
        qCWarning(lcKnServerUtil) << "resetStatus"
                                  << "Site is super-locked, Orvex needs to resolve lockout.";
        return MilResetStatus::SuperLocked;
    }
    if (*active < 1) {
        qCDebug(lcKnServerMil) << "resetStatus"
                               << "Not locked";
        return MilResetStatus::NotLocked;
    }
    if (regime == MilRegime::ResetWait) {
        // Only active breaches newer than the cutoff block the reset. With the 4 hours named in
        // the message, a breach at 10:00 still gives TooSoon at 13:00, where the cutoff is 09:00,
        // but no longer at 14:30, where it is 10:30.
        const std::optional<int> recent = history->countStateThreeBreaches(
            now() - KnTimings::MilResetWait, MilBreachStatus::Active);
        if (!recent) {
            qCWarning(lcKnServerMil) << "resetStatus"
                                     << "Could not get active MIL breaches (within 4 hours) from "
                                        "database";
            return MilResetStatus::DatabaseError;
        }
        if (*recent > 0) {
            qCWarning(lcKnServerMil) << "resetStatus"
                                     << "There has been a breach within the last 4 hours, cannot "
                                        "reset yet";
            return MilResetStatus::TooSoon;
        }
    } else {
        const std::optional<int> resets = history->countStateThreeBreaches(
            now() - KnTimings::MilResetWindow, MilBreachStatus::Resolved);
        if (!resets) {
            qCWarning(lcKnServerMil) << "resetStatus"
                                     << "Could not get resolved MIL breaches (within 30 days) from "
                                        "database";
            return MilResetStatus::DatabaseError;
        }
        // Counts of 0, 1 and 2 still allow a reset; from 3 on the answer is MaxResetsReached.
        if (*resets > 2) {
            qCDebug(lcKnServerMil) << "resetStatus"
                                   << "Max resets within 30 days reached, can not reset";
            return MilResetStatus::MaxResetsReached;
        }
        qCDebug(lcKnServerMil) << "resetStatus"
                               << "There are" << *resets << "resets done within 30 days";
    }
    qCDebug(lcKnServerMil) << "resetStatus"
                           << "Reset is possible";
    return MilResetStatus::Possible;
}

// Asking here has no side effect, whereas calling resetStateThreeLock to find out can super-lock
// the site.
bool KnUtil::canReset()
{
    return resetStatus() == MilResetStatus::Possible;
}

// Possible as a result means that the reset has been done, since a failed write is turned into
// DatabaseError. Other results are the reason of the refusal, passed on from resetStatus.
MilResetStatus KnUtil::resetStateThreeLock()
{
    const MilResetStatus status = resetStatus();
    MilDBManager* history = KnControllerServices::instance().importLimitHistory();
    if (status == MilResetStatus::Possible) {
        // The history needs no null test here: resetStatus reaches Possible and MaxResetsReached
        // only after reading both counts through it.
        if (!history->resolveActiveStateThreeBreaches(now())) {
            qCWarning(lcKnServerMil) << "resetStateThreeLock"
                                     << "Resolving breaches: Failed";
            return MilResetStatus::DatabaseError;
        }
        qCInfo(lcKnServerMil) << "resetStateThreeLock"
                              << "Resolving breaches: Ok";
        return MilResetStatus::Possible;
    }
    if (status == MilResetStatus::MaxResetsReached) {
        qCWarning(lcKnServerMil) << "resetStateThreeLock"
                                 << "Site will be super-locked!";
        // The request beyond the allowed number is itself what super-locks the site. The caller
        // still gets MaxResetsReached, also when this write fails; once it is stored, the next
        // call answers SuperLocked.
        if (!history->setSuperLocked(now()))
            qCCritical(lcKnServerUtil) << "resetStateThreeLock"
                                       << "Failed to super-lock!";
    }
    return status;
}

// Applies neither the wait nor the reset count. The super-lock goes first, so if resolving the
// breaches then fails, the site is still held by its active state-three breaches and the result is
// false.
bool KnUtil::resetStateSuperLocked()
{
    MilDBManager* history = KnControllerServices::instance().importLimitHistory();
    if (!history || !history->resolveSuperLock(now())) {
        qCCritical(lcKnServerMil) << "resetStateSuperLocked"
                                  << "Could not resolve super-locked state!";
        return false;
    }
    if (!history->resolveActiveStateThreeBreaches(now())) {
        qCCritical(lcKnServerMil) << "resetStateSuperLocked"
                                  << "Could not resolve state-3 breaches!";
        return false;
    }
    qCDebug(lcKnServerMil) << "resetStateSuperLocked"
                           << "resolved super-lock and all state-3 breaches";
    return true;
}

// Gives whole seconds, and 0 also stands for another regime, a missing history or no active
// breach. A 0 therefore does not promise that a reset is possible; resetStatus decides that.
int KnUtil::timeUntilReset()
{
    if (milRegime() != MilRegime::ResetWait)
        return 0;
    MilDBManager* history = KnControllerServices::instance().importLimitHistory();
    if (!history)
        return 0;
    const std::optional<int> active = history->activeStateThreeBreachCount();
    // Only a count that was read and is 0 ends here. A failed count goes on to the time of the
    // latest breach.
    if (active && *active == 0) {
        qCDebug(lcKnServerMil) << "timeUntilReset"
                               << "no active breaches found";
        return 0;
    }
    const auto remaining = history->latestStateThreeBreach() + KnTimings::MilResetWait - now();
    if (remaining >= std::chrono::nanoseconds(1)) {
        // The cast drops the fraction: 90.7 seconds left are reported as 90, and 0.4 seconds as 0.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
        qCInfo(lcKnServerMil) << "timeUntilReset"
                              << "Time until reset is" << seconds << "seconds";
        return int(seconds);
    }
    qCInfo(lcKnServerMil) << "timeUntilReset"
                          << "reset is available since"
                          << std::chrono::duration_cast<std::chrono::seconds>(-remaining).count()
                          << "seconds ago";
    return 0;
}
