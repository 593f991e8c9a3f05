/*
 * Serves outlets in list order, giving a charging EV as much as it can take and a waiting one no
 * more than its minimum. schedule() first withdraws the current of online outlets whose turn is
 * over, then runs three passes: three-phase outlets, fixed single-phase ones, and those that can
 * switch phase. Allocations not withdrawn carry over from the previous run, and the last pass
 * bases its decisions on them. keepWithinLimits() has to come last, since the passes may ask for a
 * minimum that is not there.
 */
#include "knfifoscheduler.h"

#include "chargestate.h"
#include "knclock.h"
#include "knoutlet.h"
#include "kntimings.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {
using State = EvseManagerTypes::ChargeState;

// Fixed text, so the log lines stay the same when the signatures change.
constexpr const char* OfferPeriodFunction = "bool KnFifoScheduler::_offerPeriod(KnOutlet*)";
constexpr const char* SinglePhaseFunction = "void KnFifoScheduler::_scheduleSinglePhase(KnNode*)";

void logOffer(const char* message, const KnOutlet* outlet)
{
    qDebug() << OfferPeriodFunction << message << outlet->name() << outlet->evseId();
}
} // namespace

KnFifoScheduler::KnFifoScheduler(bool capByMeasurement)
    : m_phases(allPhases())
    , m_capByMeasurement(capByMeasurement)
{}

bool KnFifoScheduler::schedule(KnNode* root)
{
    const KnClock::Freeze now;
    for (KnOutlet* outlet : root->outlets()) {
        // An outlet still in its offer period keeps its earlier allocation into the passes, and an
        // offline one is left to allocateFallbacks().
        if (_offerPeriod(outlet) || outlet->isOffline())
            continue;
        for (Phase phase : allPhases())
            outlet->assignCurrent(phase, 0);
    }
    allocateFallbacks(root);
    _scheduleThreePhase(root);
    _scheduleSinglePhase(root);
    _schedulePhaseSwitching(root);
    keepWithinLimits(root);
    return true;
}

bool KnFifoScheduler::_offerPeriod(const KnOutlet* outlet) const
{
    const State state = outlet->chargeState();
    if (!isActive(state))
        return false;
    if (state == State::ActiveCharging)
        return true;
    // Asked before the waiting states, so that an EV without any offer so far gets one whatever
    // its wait.
    if (!outlet->hasHadOffer())
        return true;
    if (state == State::EvseReady) {
        // Strictly less: once the grace period is reached, the offer is withdrawn and others can
        // have the current.
        if (outlet->evseReadySeconds() < KnTimings::GracePeriod.count()) {
            logOffer("No request within grace period", outlet);
            return true;
        }
        logOffer("No allocation for:", outlet);
        return false;
    }
    if (state == State::Pause || state == State::EvReady) {
        // A paused EV loses its offer at first and is offered current again once the pause has
        // lasted longer than the period.
        if (outlet->pausedSeconds() > KnTimings::PausePeriod.count()) {
            logOffer("Paused after pause period:", outlet);
            return true;
        }
        logOffer("No allocation for:", outlet);
        return false;
    }
    logOffer("No allocation for:", outlet);
    return false;
}

void KnFifoScheduler::_scheduleThreePhase(KnNode* root)
{
    for (KnOutlet* outlet : root->outlets()) {
        if (!isActive(outlet->chargeState()) || !outlet->isThreePhase() ||
            outlet->phaseSwitching() || outlet->isOffline())
            continue;
        // All three phases get the same current, so the weakest decides: 20, 14 and 17 assignable
        // give 14.
        int best = KnNode::RootAvailableCap;
        for (Phase phase : std::as_const(m_phases))
            best = std::min(best, outlet->maxAssignableCurrent(phase));
        int target = 0;
        if (isCharging(outlet->chargeState())) {
            if (m_capByMeasurement) {
                // The highest phase counts, in whole amperes, so a draw of 9.7 is capped at 9 plus
                // the margin.
                const int measured = truncatedAmps(outlet->measuredCurrents().max());
                best = std::min(best, measured + MeasurementMargin);
            }
            // A charging EV is kept at its minimum even when less is left, whereas a waiting one
            // below is offered what there is, up to the minimum. Outside the offer period the
            // target stays 0 and clears the phases.
            target = std::max(best, outlet->minAllowedCurrent());
        } else if (_offerPeriod(outlet)) {
            target = std::min(best, outlet->minAllowedCurrent());
        }
        for (Phase phase : std::as_const(m_phases))
            outlet->assignCurrent(phase, target);
    }
}

void KnFifoScheduler::_scheduleSinglePhase(KnNode* root)
{
    qDebug() << SinglePhaseFunction;
    for (KnOutlet* outlet : root->outlets()) {
        if (outlet->phaseSwitching() || outlet->isThreePhase() ||
            !isActive(outlet->chargeState()) || outlet->isOffline())
            continue;
        const Phase phase = outlet->primaryPhase();
        // With nothing available on its phase, the outlet keeps the allocation it has.
        if (outlet->availableCurrent(phase) == 0) {
            qDebug() << SinglePhaseFunction << int(phase) << "!=";
            continue;
        }
        int target = 0;
        if (isCharging(outlet->chargeState()))
            target = outlet->maxAssignableCurrent(phase);
        else
            target = std::max(outlet->minAllowedCurrent(), 0);
        outlet->assignCurrent(phase, target);
        qDebug() << SinglePhaseFunction << int(phase) << "=>" << outlet->assignedCurrent(phase);
    }
}

void KnFifoScheduler::_schedulePhaseSwitching(KnNode* root)
{
    for (KnOutlet* outlet : root->outlets()) {
        if (!outlet->phaseSwitching() || !isActive(outlet->chargeState()) || outlet->isOffline())
            continue;
        const Phase current = outlet->primaryPhase();
        const Phase best = outlet->leastUsedPhase();
        const int minimum = outlet->minAllowedCurrent();
        // Read before anything is changed; the phase is switched only when this is 0, so an outlet
        // with current assigned stays on its phase.
        const int assigned = outlet->assignedCurrent(current);
        if (isCharging(outlet->chargeState())) {
            // Already supplied, with room on the phase and not yet at its limit: raised where it
            // is.
            if (assigned != 0 && outlet->availableCurrent(current) != 0 &&
                assigned != outlet->limit(current)) {
                // If neither condition holds, for instance when no phase can give the minimum, the
                // allocation stays as it was.
                outlet->assignCurrent(current, outlet->maxAssignableCurrent(current));
            } else if (assigned == 0 && outlet->maxAssignableCurrent(best) >= minimum) {
                outlet->switchPhase(best);
                outlet->assignCurrent(best, outlet->maxAssignableCurrent(best));
            }
        } else if (outlet->availableCurrent(best) >= minimum && assigned == 0) {
            outlet->switchPhase(best);
            outlet->assignCurrent(best, minimum);
        } else if (assigned > minimum) {
            // An EV that no longer charges may still hold its charging current: 16 assigned with a
            // minimum of 6 is cut to 6.
            outlet->assignCurrent(current, minimum);
        }
    }
}
