#include "knequalsharescheduler.h"

#include "chargestate.h"
#include "knclock.h"
#include "knoutlet.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>

using Counts = KnEqualShareScheduler::Counts;

namespace {
constexpr int Minimum = KnScheduler::MinimumChargingCurrent;
constexpr int Unbounded = std::numeric_limits<int>::max();
// Below any share: held back whatever the share.
constexpr int Always = std::numeric_limits<int>::min();

enum class Need { None, Minimum, Share };

// An offline station draws its fallback whatever is computed for it, so its outlets keep the
// fallback allocation and only what is left is divided.
Need needOf(const KnOutlet* outlet, Phase phase, int priority)
{
    const auto state = outlet->chargeState();
    if (outlet->chargingPriority() != priority || !isActive(state) || outlet->isOffline() ||
        !outlet->evUsesPhase(phase))
        return Need::None;
    if (isCharging(state))
        return Need::Share;
    return KnScheduler::needsMinimum(state) ? Need::Minimum : Need::None;
}

// The most an outlet takes in the division's terms: its minimum counted as the minimum charging
// current, and what its own limit leaves above it. The limits above are its parents' to count.
int outletCapacity(const KnOutlet* outlet, Phase phase)
{
    const int own = outlet->hasPhase(phase)
                        ? std::min(outlet->ownLimit(phase), outlet->maxAllowedAssignment())
                        : 0;
    const int aboveMinimum = own - outlet->minAllowedCurrent();
    return aboveMinimum >= 0 ? Minimum + aboveMinimum : 0;
}

// What a fuse itself lets through on the phase; its parents' limits are theirs to count.
int fuseRoom(const KnNode* fuse, Phase phase)
{
    return fuse->hasPhase(phase) ? fuse->ownLimit(phase) - fuse->consumedCurrent(phase) : 0;
}
} // namespace

bool KnEqualShareScheduler::schedule(KnNode* root)
{
    const KnClock::Freeze now;
    resetAssignments(root);
    allocateFallbacks(root);
    for (int priority : _prioritiesHighestFirst(root)) {
        for (Phase phase : allPhases()) {
            m_fuseCounts.clear();
            divideOnPhase(phase, root, root->unusedCurrent(phase), priority);
        }
    }
    m_fuseCounts.clear();
    keepWithinLimits(root);
    return true;
}

Counts KnEqualShareScheduler::countBelow(const KnNode* node, Phase phase, int priority)
{
    if (node->isOutlet()) {
        const auto* outlet = static_cast<const KnOutlet*>(node);
        switch (needOf(outlet, phase, priority)) {
        case Need::None:
            return {0, 0, Unbounded};
        case Need::Minimum:
            return {0, 1, outletCapacity(outlet, phase) < Minimum ? Always : Unbounded};
        case Need::Share:
            return {1, 1, outletCapacity(outlet, phase) - Minimum};
        }
    }
    Counts counts{0, 0, Unbounded};
    for (const KnNode* child : node->childList())
        addCounts(counts, countBelow(child, phase, priority));
    return capCounts(node, phase, counts);
}

void KnEqualShareScheduler::addCounts(Counts& counts, const Counts& below)
{
    counts.charging += below.charging;
    counts.needing += below.needing;
    counts.uncappedUpTo = std::min(counts.uncappedUpTo, below.uncappedUpTo);
}

Counts KnEqualShareScheduler::capCounts(const KnNode* fuse, Phase phase, Counts counts)
{
    const int room = fuseRoom(fuse, phase) - Minimum * counts.needing;
    if (counts.charging > 0)
        counts.uncappedUpTo =
            std::min(counts.uncappedUpTo, int(std::floor(double(room) / double(counts.charging))));
    else if (room < 0)
        counts.uncappedUpTo = Always;
    return counts;
}

// Within one division a branch's counts do not change before it is divided itself: nothing
// below it is assigned until then. So each fuse is counted once, not once per level above it.
Counts KnEqualShareScheduler::_countsOf(const KnNode* node, Phase phase, int priority)
{
    if (node->isOutlet())
        return countBelow(node, phase, priority);
    const auto known = m_fuseCounts.constFind(node);
    if (known != m_fuseCounts.constEnd())
        return *known;
    Counts counts{0, 0, Unbounded};
    for (const KnNode* child : node->childList())
        addCounts(counts, _countsOf(child, phase, priority));
    counts = capCounts(node, phase, counts);
    m_fuseCounts.insert(node, counts);
    return counts;
}

int KnEqualShareScheduler::demandBelow(const KnNode* node, Phase phase, int priority, int share)
{
    if (node->isOutlet()) {
        const auto* outlet = static_cast<const KnOutlet*>(node);
        switch (needOf(outlet, phase, priority)) {
        case Need::None:
            return 0;
        case Need::Minimum:
            return std::min(Minimum, outletCapacity(outlet, phase));
        case Need::Share:
            return std::min(Minimum + share, outletCapacity(outlet, phase));
        }
    }
    int sum = 0;
    for (const KnNode* child : node->childList())
        sum += demandBelow(child, phase, priority, share);
    return std::min(sum, fuseRoom(node, phase));
}

KnEqualShareScheduler::Demand
KnEqualShareScheduler::demandWithSlope(const KnNode* node, Phase phase, int priority, int share)
{
    if (node->isOutlet()) {
        const auto* outlet = static_cast<const KnOutlet*>(node);
        switch (needOf(outlet, phase, priority)) {
        case Need::None:
            return {};
        case Need::Minimum:
            return {std::min(Minimum, outletCapacity(outlet, phase)), 0};
        case Need::Share: {
            const int capacity = outletCapacity(outlet, phase);
            if (Minimum + share < capacity)
                return {Minimum + share, 1};
            return {capacity, 0};
        }
        }
    }
    Demand sum;
    for (const KnNode* child : node->childList())
        sum += demandWithSlope(child, phase, priority, share);
    const int fuse = fuseRoom(node, phase);
    if (sum.amps < fuse)
        return sum;
    return {fuse, 0};
}

void KnEqualShareScheduler::divideOnPhase(Phase phase, KnNode* node, int budget, int priority)
{
    if (budget < Minimum)
        return;
    const int room = std::min({budget, node->limit(phase), node->unusedCurrent(phase)});
    const QList<KnNode*>& children = node->childList();
    QVarLengthArray<Counts, 16> counts;
    Counts total{0, 0, Unbounded};
    for (const KnNode* child : children) {
        counts.append(_countsOf(child, phase, priority));
        total.charging += counts.back().charging;
        total.needing += counts.back().needing;
        total.uncappedUpTo = std::min(total.uncappedUpTo, counts.back().uncappedUpTo);
    }
    int share = total.charging > 0 ? (room - Minimum * total.needing) / total.charging : 0;
    // Part of the share is held back below: the largest share that still fits the room. The
    // demand grows with the share ever more slowly (each cap only flattens it), so a step along
    // its slope from a share that fits lands on one that fits: a few walks of the tree, where
    // halving the range took one for every bit of it.
    if (total.charging > 0 && share > total.uncappedUpTo) {
        const int highest = std::max(room, share);
        int fits = share;
        while (fits < highest) {
            Demand demand;
            for (const KnNode* child : children)
                demand += demandWithSlope(child, phase, priority, fits);
            const int left = room - demand.amps;
            if (left < 0)
                break;
            if (demand.slope == 0) {
                fits = highest;
                break;
            }
            int step = left / demand.slope;
            if (step == 0) {
                // Within one step of the slope: one more fits only where a cap flattens it.
                Demand next;
                for (const KnNode* child : children)
                    next += demandWithSlope(child, phase, priority, fits + 1);
                if (next.amps > room)
                    break;
                step = 1;
            }
            fits = std::min(highest, fits + step);
        }
        share = fits;
    }
    for (qsizetype i = 0; i < children.size(); ++i) {
        KnNode* child = children[i];
        if (!child->isOutlet()) {
            // What the branch takes of the share, so that it hands on none beyond its part.
            const Counts& below = counts[i];
            const int branchBudget = share <= below.uncappedUpTo
                                         ? Minimum * below.needing + share * below.charging
                                         : demandBelow(child, phase, priority, share);
            divideOnPhase(phase, child, branchBudget, priority);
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
