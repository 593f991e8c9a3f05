#include "knequalsharescheduler.h"

#include "chargestate.h"
#include "knclock.h"
#include "knoutlet.h"

#include <algorithm>

using Counts = KnEqualShareScheduler::Counts;

namespace {
// Over the online outlets below node with a session of this priority whose EV uses the phase.
// An offline station draws its fallback whatever is computed for it, so its outlets keep the
// fallback allocation and only what is left is divided.
Counts countActive(const KnNode* node, Phase phase, int priority)
{
    Counts counts;
    for (const KnOutlet* outlet : node->outlets()) {
        if (outlet->chargingPriority() != priority || !isActive(outlet->chargeState()) ||
            outlet->isOffline() || !outlet->evUsesPhase(phase))
            continue;
        if (isCharging(outlet->chargeState())) {
            ++counts.charging;
            ++counts.needing;
        } else if (KnScheduler::needsMinimum(outlet->chargeState())) {
            ++counts.needing;
        }
    }
    return counts;
}
} // namespace

bool KnEqualShareScheduler::schedule(KnNode* root)
{
    const KnClock::Freeze now;
    resetAssignments(root);
    allocateFallbacks(root);
    for (int priority : _prioritiesHighestFirst(root)) {
        for (Phase phase : allPhases())
            divideOnPhase(phase, root, root->unusedCurrent(phase), priority);
    }
    keepWithinLimits(root);
    return true;
}

void KnEqualShareScheduler::divideOnPhase(Phase phase, KnNode* node, int budget, int priority)
{
    _divide(phase, node, budget, priority, nullptr);
}

void KnEqualShareScheduler::_divide(Phase phase, KnNode* node, int budget, int priority,
                                    const Counts* knownCounts)
{
    if (budget < MinimumChargingCurrent)
        return;
    const int room = std::min({budget, node->limit(phase), node->unusedCurrent(phase)});
    // A parent has counted this subtree already for its budget.
    const Counts counts = knownCounts ? *knownCounts : countActive(node, phase, priority);
    const int share = counts.charging > 0
                          ? (room - MinimumChargingCurrent * counts.needing) / counts.charging
                          : 0;
    for (KnNode* child : node->childList()) {
        if (!child->isOutlet()) {
            const Counts below = countActive(child, phase, priority);
            _divide(phase, child, share * below.charging + MinimumChargingCurrent * below.needing,
                    priority, &below);
            continue;
        }
        auto* outlet = static_cast<KnOutlet*>(child);
        if (outlet->chargingPriority() != priority || outlet->isOffline())
            continue;
        const auto state = outlet->chargeState();
        const bool active = isActive(state);
        const bool chargingOnPhase = active && isCharging(state) && outlet->evUsesPhase(phase);
        if (chargingOnPhase && share >= 0)
            outlet->assignCurrent(phase, outlet->minAllowedCurrent() + share);
        else if (active && (needsMinimum(state) || chargingOnPhase))
            outlet->assignCurrent(phase, outlet->minAllowedCurrent());
        else
            outlet->assignCurrent(phase, 0);
    }
}
