/*
 * Holds the steps that schedulers share: clearing outlets, giving offline ones their fallback,
 * ordering outlets and cutting back what exceeds a fuse. Outlets are split by isOffline: the
 * clearing and the final cut pass over the offline ones, which allocateFallbacks serves instead.
 * The three charge state tests build on each other, each accepting more states than the one
 * before. keepWithinLimits works on what the outlets hold when it is called, so it has to follow
 * every other assignment.
 */
#include "knscheduler.h"

#include "knoutlet.h"

#include <algorithm>
#include <set>

KnScheduler::~KnScheduler() = default;

void KnScheduler::resetAssignments(KnNode* root)
{
    _zeroOnlineOutlets(root);
}

void KnScheduler::_zeroOnlineOutlets(KnNode* root)
{
    for (KnOutlet* outlet : root->outlets()) {
        if (outlet->isOffline())
            continue;
        outlet->clearAssignment();
    }
}

void KnScheduler::allocateFallbacks(KnNode* root)
{
    for (KnOutlet* outlet : root->outlets()) {
        if (outlet->isOffline())
            outlet->allocateFallback();
    }
}

bool KnScheduler::isWaiting(EvseManagerTypes::ChargeState state)
{
    return state == EvseManagerTypes::ChargeState::Pause ||
           state == EvseManagerTypes::ChargeState::EvReady;
}

bool KnScheduler::needsMinimum(EvseManagerTypes::ChargeState state)
{
    return isWaiting(state) || state == EvseManagerTypes::ChargeState::EvseReady;
}

bool KnScheduler::wantsCurrent(EvseManagerTypes::ChargeState state)
{
    return state == EvseManagerTypes::ChargeState::ActiveCharging || needsMinimum(state);
}

namespace {
// Whether a fuse at or below node holds more than its limit on a phase: one look per fuse, so
// that a run within every limit costs no walk per outlet.
bool anyFuseOver(const KnNode* node)
{
    if (node->isOutlet())
        return false;
    for (Phase phase : allPhases()) {
        if (node->assignedCurrent(phase) > node->limit(phase))
            return true;
    }
    const QList<KnNode*>& children = node->childList();
    return std::any_of(children.cbegin(), children.cend(), anyFuseOver);
}
} // namespace

void KnScheduler::keepWithinLimits(KnNode* root)
{
    if (!anyFuseOver(root))
        return;
    const QList<KnOutlet*> outlets = root->outlets();
    // Each outlet reads what is available anew, so it sees the cuts made before it. With a limit
    // of 32 A and outlets given 20 A and 16 A, the last one finds -4 and is asked to go down to 12
    // A; the first then finds 0 and keeps its 20 A. An excess larger than an outlet's assignment
    // takes it to 0 A and leaves the rest to the next.
    for (auto it = outlets.crbegin(); it != outlets.crend(); ++it) {
        KnOutlet* outlet = *it;
        // An offline station draws its fallback whatever it is given.
        if (outlet->isOffline())
            continue;
        for (Phase phase : allPhases()) {
            // Negative by the largest excess along the path to the root.
            const int left = outlet->availableCurrent(phase);
            const int assigned = outlet->assignedCurrent(phase);
            if (left < 0 && assigned > 0)
                outlet->assignCurrent(phase, std::max(0, assigned + left));
        }
    }
}

bool KnScheduler::byStateChange(const KnOutlet* a, const KnOutlet* b)
{
    // Strictly less, as std::sort requires; outlets with equal times may come out in either order.
    return a->stateChangedAt() < b->stateChangedAt();
}

bool KnScheduler::byPriorityThenStateChange(const KnOutlet* a, const KnOutlet* b)
{
    if (a->chargingPriority() != b->chargingPriority())
        return a->chargingPriority() > b->chargingPriority();
    return byStateChange(a, b);
}

QList<int> KnScheduler::_prioritiesHighestFirst(KnNode* root)
{
    // The set drops duplicates and its order puts the highest first: 1, 3, 3, 2 becomes 3, 2, 1.
    std::set<int, std::greater<int>> priorities;
    for (const KnOutlet* outlet : root->outlets())
        priorities.insert(outlet->chargingPriority());
    return QList<int>(priorities.begin(), priorities.end());
}
