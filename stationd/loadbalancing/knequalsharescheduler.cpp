#include "knequalsharescheduler.h"

#include "chargestate.h"
#include "knoutlet.h"

#include <algorithm>

namespace {
struct Counts {
    int charging = 0;
    int needing = 0;
};

bool isWaiting(EvseManagerTypes::ChargeState state)
{
    return state == EvseManagerTypes::ChargeState::Pause ||
           state == EvseManagerTypes::ChargeState::EvReady;
}

// Over the outlets below node with a session of this priority whose EV uses the phase.
Counts countActive(const KnNode* node, Phase phase, int priority)
{
    Counts counts;
    for (const KnOutlet* outlet : node->outlets()) {
        if (!isActive(outlet->chargeState()) || outlet->chargingPriority() != priority ||
            !outlet->evUsesPhase(phase))
            continue;
        if (isCharging(outlet->chargeState())) {
            ++counts.charging;
            ++counts.needing;
        } else if (isWaiting(outlet->chargeState())) {
            ++counts.needing;
        }
    }
    return counts;
}
} // namespace

bool KnEqualShareScheduler::schedule(KnNode* root)
{
    resetAssignments(root);
    allocateFallbacks(root);
    for (int priority : _prioritiesHighestFirst(root)) {
        for (Phase phase : allPhases())
            divideOnPhase(phase, root, root->unusedCurrent(phase), priority);
    }
    return true;
}

void KnEqualShareScheduler::divideOnPhase(Phase phase, KnNode* node, int budget, int priority)
{
    if (budget < MinimumChargingCurrent)
        return;
    const int room = std::min({budget, node->limit(phase), node->unusedCurrent(phase)});
    const Counts counts = countActive(node, phase, priority);
    const int share = counts.charging > 0
                          ? (room - MinimumChargingCurrent * counts.needing) / counts.charging
                          : 0;
    for (KnNode* child : node->children()) {
        if (!child->isOutlet()) {
            const Counts below = countActive(child, phase, priority);
            divideOnPhase(phase, child,
                          share * below.charging + MinimumChargingCurrent * below.needing,
                          priority);
            continue;
        }
        auto* outlet = static_cast<KnOutlet*>(child);
        if (outlet->chargingPriority() != priority)
            continue;
        const auto state = outlet->chargeState();
        const bool active = isActive(state);
        const bool chargingOnPhase = active && isCharging(state) && outlet->evUsesPhase(phase);
        if (chargingOnPhase && share >= 0)
            outlet->assignCurrent(phase, outlet->minAllowedCurrent() + share);
        else if (active && (isWaiting(state) || chargingOnPhase))
            outlet->assignCurrent(phase, outlet->minAllowedCurrent());
        else
            outlet->assignCurrent(phase, 0);
    }
}
