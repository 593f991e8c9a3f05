/*
 * Divides the site's current in two stages among the outlets whose EVs want it. schedule() first
 * goes through the priority classes, highest first: countWanting() walks the tree and leaves
 * counts in m_directWanting, and distributeNode() turns these and m_perEvShare into budgets that
 * divideAmongOutlets() assigns. Once the classes are through, redistributeLeftover() hands out
 * what the root still has. The members carry results from one step to the next, so the steps
 * depend on this order.
 */
#include "knequal2scheduler.h"

#include "chargestate.h"
#include "knclock.h"
#include "knfuse.h"
#include "knoutlet.h"

#include <algorithm>

bool KnEqual2Scheduler::schedule(KnNode* root)
{
    const KnClock::Freeze now;
    m_perEvShare = {0, 0, 0};
    resetAssignments(root);
    allocateFallbacks(root);
    const QList<int> priorities = _prioritiesHighestFirst(root);
    QList<KnNode*> fuses;
    // A root that is no fuse, or lists none, is itself the only node distributed.
    if (auto* rootFuse = dynamic_cast<KnFuse*>(root))
        fuses = rootFuse->fusesBottomUp(root);
    if (fuses.isEmpty())
        fuses.append(root);
    for (int priority : priorities) {
        // Must finish for all phases before distributeNode() runs, because countWanting() also
        // refills m_directWanting for this class. The division rounds down: 50 A for 3 EVs gives
        // 16 each and leaves 2 A over. With no one wanting, the old share stands but is later
        // multiplied by zero.
        for (Phase phase : allPhases()) {
            const int total = countWanting(root, priority, phase);
            if (total != 0)
                m_perEvShare[phaseIndex(phase)] = root->availableCurrent(phase) / total;
        }
        for (KnNode* node : std::as_const(fuses))
            distributeNode(node, priority);
    }
    // A loop of its own, so that a high class gets extra current only after the lower classes had
    // their budgets.
    for (int priority : priorities)
        redistributeLeftover(root, priority);
    keepWithinLimits(root);
    return true;
}

int KnEqual2Scheduler::countWanting(KnNode* node, int priority, Phase phase)
{
    int total = 0;
    int direct = 0;
    for (KnNode* child : node->childList()) {
        if (!child->isOutlet()) {
            total += countWanting(child, priority, phase);
            continue;
        }
        const auto* outlet = static_cast<const KnOutlet*>(child);
        if (outlet->chargingPriority() == priority && !outlet->isOffline() &&
            outlet->evUsesPhase(phase) && wantsCurrent(outlet->chargeState())) {
            ++total;
            ++direct;
        }
    }
    if (isRealPhase(phase))
        m_directWanting[node][phaseIndex(phase)] = direct;
    return total;
}

void KnEqual2Scheduler::distributeNode(KnNode* node, int priority)
{
    for (Phase phase : allPhases()) {
        const int wanting = m_directWanting.value(node, PerPhase{0, 0, 0})[phaseIndex(phase)];
        // At least one minimum where someone wants current, even if the shares come to less. If
        // the node then has less than that available, divideAmongOutlets() returns without
        // touching its outlets.
        int budget = wanting != 0 ? std::max(m_perEvShare[phaseIndex(phase)] * wanting,
                                             MinimumChargingCurrent)
                                  : 0;
        budget = std::min(budget, node->availableCurrent(phase));
        divideAmongOutlets(phase, node, budget, priority);
    }
}

void KnEqual2Scheduler::divideAmongOutlets(Phase phase, KnNode* node, int budget, int priority)
{
    if (budget < MinimumChargingCurrent)
        return;
    const QList<KnOutlet*> outlets = node->outlets();
    int charging = 0;
    int wanting = 0;
    for (const KnOutlet* outlet : outlets) {
        if (!isActive(outlet->chargeState()) || outlet->chargingPriority() != priority ||
            !outlet->evUsesPhase(phase))
            continue;
        charging += isCharging(outlet->chargeState()) ? 1 : 0;
        wanting += wantsCurrent(outlet->chargeState()) ? 1 : 0;
    }
    // The minimums are set aside first. Were the minimum 6, a budget of 32 with two wanting
    // outlets, both charging, gives (32 - 12) / 2 = 10 above the minimum. A negative share leaves
    // the outlets that want current with their plain minimum.
    const int share = charging > 0 ? (budget - MinimumChargingCurrent * wanting) / charging : 0;
    for (KnOutlet* outlet : outlets) {
        if (outlet->chargingPriority() != priority || outlet->isOffline() ||
            !outlet->evUsesPhase(phase))
            continue;
        if (outlet->chargingEvsOnPhase(phase) == 1 && share >= 0)
            outlet->assignCurrent(phase, outlet->minAllowedCurrent() + share);
        else if (wantsCurrent(outlet->chargeState()))
            outlet->assignCurrent(phase, outlet->minAllowedCurrent());
        else
            outlet->assignCurrent(phase, 0);
    }
}

void KnEqual2Scheduler::redistributeLeftover(KnNode* root, int priority)
{
    for (Phase phase : allPhases())
        m_leftover[phaseIndex(phase)] = root->availableCurrent(phase);
    QList<KnNode*> targets;
    if (auto* rootFuse = dynamic_cast<KnFuse*>(root)) {
        for (KnFuse* fuse : rootFuse->childFuses())
            targets.append(fuse);
    }
    if (targets.isEmpty())
        targets.append(root);
    for (KnNode* target : std::as_const(targets)) {
        for (Phase phase : allPhases())
            giveLeftover(phase, target, priority);
    }
}

void KnEqual2Scheduler::giveLeftover(Phase phase, KnNode* fuse, int priority)
{
    // A reference into the member, so what one fuse takes is gone for the next.
    int& leftover = m_leftover[phaseIndex(phase)];
    if (leftover <= 0 || fuse->availableCurrent(phase) == 0)
        return;
    for (KnOutlet* outlet : fuse->outlets()) {
        if (outlet->chargingPriority() != priority || outlet->isOffline() ||
            outlet->chargingEvsOnPhase(phase) != 1)
            continue;
        const int available = fuse->availableCurrent(phase);
        if (available > leftover) {
            outlet->assignCurrent(phase, outlet->assignedCurrent(phase) + leftover);
            leftover = 0;
        } else {
            outlet->assignCurrent(phase, outlet->assignedCurrent(phase) + available);
            // Reduced by how far the fuse's available current fell, not by what was offered: 8
            // offered with 3 still available afterwards takes 5 off.
            leftover -= available - fuse->availableCurrent(phase);
        }
    }
}
