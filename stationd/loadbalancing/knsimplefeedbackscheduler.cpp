/*
 * Runs a round in a fixed order: reset, measured outlets by priority, unmeasured outlets, then the
 * cut to the fuses' limits. Measured outlets are served one at a time: each works out a target and
 * the shortfall per phase, reclaim tries to free that shortfall in the fuses above, and
 * assignEqual puts one value on the phases in use. Unmeasured outlets then divide what their own
 * fuse has left, so they must come second. Assignments kept from the round before are an input to
 * this one, which is why the reset spares some outlets.
 */
#include "knsimplefeedbackscheduler.h"

#include "chargestate.h"
#include "knclock.h"
#include "knfuse.h"
#include "knoutlet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {
using State = EvseManagerTypes::ChargeState;

// The primary phase of a phase-switching outlet counts even while the EV does not use it;
// otherwise an outlet just switched over could be given nothing there.
bool usesForAssignment(const KnOutlet* outlet, Phase phase)
{
    return outlet->evUsesPhase(phase) ||
           (outlet->phaseSwitching() && phase == outlet->primaryPhase());
}

QList<KnFuse*> childFusesOf(KnNode* node)
{
    if (auto* fuse = dynamic_cast<KnFuse*>(node))
        return fuse->childFuses();
    return {};
}
} // namespace

bool KnSimpleFeedbackScheduler::schedule(KnNode* root)
{
    const KnClock::Freeze now;
    resetAssignments(root);
    scheduleMeasured(root);
    scheduleUnmeasured(root);
    keepWithinLimits(root);
    return true;
}

void KnSimpleFeedbackScheduler::resetAssignments(KnNode* root)
{
    // Clearing assignments does not move a measurement: the root's sum is read once.
    std::optional<PhaseCurrents> rootMeasured;
    for (KnOutlet* outlet : root->outlets()) {
        if (outlet->isOffline()) {
            outlet->allocateFallback();
            continue;
        }
        // These keep their assignment because followDemand and followSchukoDemand work out the
        // shortfall from it.
        if (isCharging(outlet->chargeState()) && outlet->hasMeasuredCurrent())
            continue;
        outlet->clearAssignedCurrent();
        if (!outlet->phaseSwitching())
            continue;
        if (!rootMeasured)
            rootMeasured = root->measuredCurrents();
        const double m1 = rootMeasured->value(Phase::L1);
        const double m2 = rootMeasured->value(Phase::L2);
        const double m3 = rootMeasured->value(Phase::L3);
        // Picks the phase with the least measured current at the root; on a tie L1 goes before L2
        // and L2 before L3. With 10, 4 and 7 A it is L2; with 10, 8 and 5 A the first test fails
        // and the second gives L3; with equal currents it is L1.
        if (m1 > m2 && m3 >= m2)
            outlet->switchPhase(PhaseOutput::L2);
        else if (m1 > m3)
            outlet->switchPhase(PhaseOutput::L3);
        else
            outlet->switchPhase(PhaseOutput::L1);
    }
}

void KnSimpleFeedbackScheduler::scheduleMeasured(KnNode* root)
{
    // Sorting is skipped while both the root and the order revision are the same. The list holds
    // plain pointers, so a change to the tree's outlets must move the revision before the next
    // round.
    if (m_servingRoot != root || m_servingRevision != KnNode::orderRevision()) {
        m_servingOrder = root->outlets();
        std::sort(m_servingOrder.begin(), m_servingOrder.end(), byPriorityThenStateChange);
        m_servingRoot = root;
        m_servingRevision = KnNode::orderRevision();
    }
    for (KnOutlet* outlet : std::as_const(m_servingOrder)) {
        if (outlet->isOffline() || !outlet->hasMeasuredCurrent())
            continue;
        const State state = outlet->chargeState();
        if (isCharging(state)) {
            if (outlet->isNotSchuko())
                followDemand(outlet);
            else
                followSchukoDemand(outlet);
        } else if (needsMinimum(state)) {
            offerMinimum(outlet);
        } else if (!outlet->isNotSchuko()) {
            // A socket that neither charges nor waits drops the override that followSchukoDemand
            // may have set, so the next session starts without it.
            outlet->clearMinCurrentOverride();
        }
    }
}

void KnSimpleFeedbackScheduler::followDemand(KnOutlet* outlet)
{
    const double peak = outlet->measuredCurrents().max();
    int target = 0;
    std::array<int, 3> shortfall{0, 0, 0};
    for (Phase phase : allPhases()) {
        if (!outlet->evUsesPhase(phase))
            continue;
        const int want = std::min(truncatedAmps(peak + EvMargin), outlet->maxAllowedAssignment());
        const int assigned = outlet->assignedCurrent(phase);
        const int available = outlet->availableCurrent(phase);
        // What is missing after counting what the outlet already holds. A peak of 10 A wants 13 A;
        // with 10 A assigned and 1 A available, 2 A are missing. A negative available current
        // counts too: an outlet already at its 13 A under a fuse 2 A over its limit is also short
        // of 2 A.
        if (available < want - assigned)
            shortfall[phaseIndex(phase)] = want - assigned - available;
        target = std::max({target, outlet->minAllowedCurrent(), want});
    }
    reclaim(outlet, shortfall);
    assignEqual(outlet, target);
}

void KnSimpleFeedbackScheduler::offerMinimum(KnOutlet* outlet)
{
    const int minimum = outlet->minAllowedCurrent();
    std::array<int, 3> shortfall{0, 0, 0};
    for (Phase phase : allPhases()) {
        const int available = outlet->availableCurrent(phase);
        // The assigned current is left out of the sum because the reset has cleared it for an
        // outlet that is not charging. With a minimum of 6 A and 2 A available, 4 A are missing.
        if (outlet->evUsesPhase(phase) && available < minimum)
            shortfall[phaseIndex(phase)] = minimum - available;
    }
    reclaim(outlet, shortfall);
    assignEqual(outlet, minimum);
}

void KnSimpleFeedbackScheduler::followSchukoDemand(KnOutlet* outlet)
{
    const double peak = outlet->measuredCurrents().max();
    const int minimum = outlet->minAllowedCurrent();
    int target = 0;
    bool wantsMore = false;
    std::array<int, 3> shortfall{0, 0, 0};
    for (Phase phase : allPhases()) {
        if (!outlet->hasPhase(phase))
            continue;
        const int want =
            std::min(truncatedAmps(peak + SocketMargin), outlet->maxAllowedAssignment());
        const int assigned = outlet->assignedCurrent(phase);
        const int available = outlet->availableCurrent(phase);
        if (available < want - assigned)
            shortfall[phaseIndex(phase)] = want - assigned - available;
        target = std::max({target, minimum, want});
        wantsMore = wantsMore || assigned < peak;
    }
    const bool reclaimed = reclaim(outlet, shortfall);
    // Both conditions are needed: a socket whose assignment covers its peak stays on even when the
    // margin could not be freed. With a peak of 9 A, 6 A assigned and 1 A available, the want is
    // 11 A and 4 A are missing; if they cannot be freed, the override becomes 9 A and the socket
    // gets 0 A.
    if (wantsMore && !reclaimed) {
        // A socket cannot be throttled: it is switched off until its whole draw fits.
        outlet->setMinCurrentOverride(truncatedAmps(peak));
        target = 0;
    }
    assignEqual(outlet, target);
}

bool KnSimpleFeedbackScheduler::reclaim(KnOutlet* outlet, const std::array<int, 3>& shortfall)
{
    // A charging socket passes its own priority as the level and the others pass one less, so at
    // priority 3 the levels are 3 and 2.
    const int level = (!outlet->isNotSchuko() && isCharging(outlet->chargeState()))
                          ? outlet->chargingPriority()
                          : outlet->chargingPriority() - 1;
    for (Phase phase : allPhases()) {
        const int amount = shortfall[phaseIndex(phase)];
        if (amount == 0)
            continue;
        bool freed = false;
        // Starts at the nearest fuse and climbs until one reports success. The first phase that no
        // fuse can serve ends the call, so later phases are not tried and what was freed for
        // earlier ones is not given back here. Without any shortfall the result is true.
        for (KnFuse* fuse = outlet->parentFuse(); fuse && !freed; fuse = fuse->parentFuse())
            freed = fuse->reclaimCurrent(phase, amount, level);
        if (!freed)
            return false;
    }
    return true;
}

void KnSimpleFeedbackScheduler::assignEqual(KnOutlet* outlet, int amount)
{
    // The first pass finds the smallest current granted on a phase in use, the second puts it on
    // all of them. If 16 A is asked for and the phases grant 16, 10 and 16 A, each ends at 10 A.
    int granted = std::numeric_limits<int>::max();
    for (Phase phase : allPhases()) {
        if (usesForAssignment(outlet, phase))
            granted = std::min(granted, outlet->assignCurrent(phase, amount));
        else
            outlet->assignCurrent(phase, 0);
    }
    for (Phase phase : allPhases())
        outlet->assignCurrent(phase, usesForAssignment(outlet, phase) ? granted : 0);
}

void KnSimpleFeedbackScheduler::scheduleUnmeasured(KnNode* node)
{
    // Fuses further down are served first, so the outlets directly on this node share what those
    // have left.
    for (KnFuse* fuse : childFusesOf(node))
        scheduleUnmeasured(fuse);
    QList<KnOutlet*> collected;
    for (KnNode* child : node->childList()) {
        if (!child->isOutlet())
            continue;
        auto* outlet = static_cast<KnOutlet*>(child);
        if (!outlet->hasMeasuredCurrent() && !outlet->isOffline() &&
            wantsCurrent(outlet->chargeState()))
            collected.append(outlet);
    }
    int remaining = int(collected.size());
    if (remaining == 0)
        return;
    std::array<int, 3> left{};
    for (Phase phase : allPhases())
        left[phaseIndex(phase)] = node->availableCurrent(phase);
    for (KnOutlet* outlet : std::as_const(collected)) {
        const QList<Phase> phases =
            outlet->isThreePhase() ? allPhases() : QList<Phase>{outlet->primaryPhase()};
        int amount = std::numeric_limits<int>::max();
        for (Phase phase : phases) {
            // A phase that is not real has no place in the array, so the outlet gets 0 A before
            // the array is read.
            if (!isRealPhase(phase)) {
                amount = 0;
                break;
            }
            // The share is worked out again for each outlet, so rounding is passed on: 20 A among
            // three gives 6, then 14 / 2 = 7, then 7. An outlet whose share is below its minimum
            // gets 0 A and leaves its part to the rest: with 10 A, two outlets and a minimum of 6
            // A, the first share of 5 A becomes 0 and the second outlet gets 10 A.
            amount = std::min(amount, left[phaseIndex(phase)] / remaining);
            if (amount < outlet->minAllowedCurrent()) {
                amount = 0;
                break;
            }
        }
        for (Phase phase : phases) {
            if (!isRealPhase(phase))
                continue;
            outlet->assignCurrent(phase, amount);
            left[phaseIndex(phase)] -= amount;
        }
        --remaining;
    }
}
