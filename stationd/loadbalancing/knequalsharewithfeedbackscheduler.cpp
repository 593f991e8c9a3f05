/*
 * Shares current from the root down and corrects the shares by what the EVs are measured to draw.
 * schedule() clears the online outlets, sets the fallbacks and calls _schedulePhase() per priority
 * and phase; that method computes a share for its node, serves the outlets directly on it and
 * calls itself with a budget for each inner child. Earlier priorities are served first, so later
 * ones divide what remains available.
 */
#include "knequalsharewithfeedbackscheduler.h"

#include "chargestate.h"
#include "knclock.h"
#include "knoutlet.h"
#include "logging.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

// The outlets below node with a session of the priority that have the phase, online or not.
QList<KnOutlet*> activeOutletsWithPhase(const KnNode* node, Phase phase, int priority)
{
    QList<KnOutlet*> result;
    for (KnOutlet* outlet : node->outlets()) {
        if (outlet->chargingPriority() == priority && isActive(outlet->chargeState()) &&
            outlet->hasPhase(phase))
            result.append(outlet);
    }
    return result;
}

int chargingCount(const QList<KnOutlet*>& outlets)
{
    return int(std::count_if(outlets.begin(), outlets.end(), [](const KnOutlet* outlet) {
        return isCharging(outlet->chargeState());
    }));
}
} // namespace

KnEqualShareWithFeedbackScheduler::KnEqualShareWithFeedbackScheduler(int feedbackMargin)
    : m_feedbackMargin(feedbackMargin)
{}

bool KnEqualShareWithFeedbackScheduler::schedule(KnNode* root)
{
    const KnClock::Freeze now;
    _zeroOnlineOutlets(root);
    allocateFallbacks(root);
    for (int priority : _prioritiesHighestFirst(root)) {
        for (Phase phase : allPhases())
            _schedulePhase(phase, root, root->availableCurrent(phase), priority);
    }
    keepWithinLimits(root);
    // Comes after keepWithinLimits(), so that the outlets note the allocation that finally stands.
    for (KnOutlet* outlet : root->outlets())
        outlet->noteOffer();
    return true;
}

void KnEqualShareWithFeedbackScheduler::_schedulePhase(Phase phase, KnNode* node, int budget,
                                                       int priority)
{
    constexpr int Minimum = MinimumChargingCurrent;
    if (budget < Minimum)
        return;
    const int room = std::min({budget, node->limit(phase), node->unusedCurrent(phase)});
    const QList<KnOutlet*> active = activeOutletsWithPhase(node, phase, priority);
    const int activeCount = int(active.size());
    const int charging = chargingCount(active);
    int share = 0;
    int skip = 0;
    if (charging > 0) {
        share = (room - Minimum * activeCount) / charging;
        // Only EVs that are not charging yet can be made to wait, so nobody is skipped when all of
        // them charge. Were the minimum 6, a room of 20 with 4 active and 2 charging gives (20 -
        // 24) / 2 = -2, so one is skipped and the share becomes (20 - 18) / 2 = 1.
        if (share < 0 && charging < activeCount) {
            skip = (-share) / Minimum + 1;
            qCInfo(lcKnServerUtil) << "_schedulePhase"
                                   << "current too low to allow all EV to start charging.";
            share = (room - Minimum * (activeCount - skip)) / charging;
        }
    }

    int fullUsers = 0;
    int surplus = 0;
    for (const KnOutlet* outlet : active) {
        if (!isCharging(outlet->chargeState()) || !outlet->hasMeasuredCurrent())
            continue;
        const double measured = outlet->measuredCurrents().value(phase);
        // What the EV may be using above its minimum, margin included. Take a minimum of 6, a
        // margin of 3 and a share of 10: an EV drawing 9 has a headroom of 6 and leaves 4, while
        // one drawing 16 has 13 and counts as a full user. The second then gets the 4 as its
        // bonus.
        const double headroom = measured + m_feedbackMargin - outlet->minAllowedCurrent();
        if (share <= truncatedAmps(headroom))
            ++fullUsers;
        else
            // Only the share above its minimum: the outlet keeps its minimum whatever it draws,
            // so a vehicle not drawing yet leaves no part of it to the others.
            surplus += truncatedAmps(share - std::max(headroom, 0.0));
    }
    const int bonus = fullUsers > 0 ? surplus / fullUsers : 0;

    const auto serve = [&](KnOutlet* outlet) {
        const int minimum = outlet->minAllowedCurrent();
        if (outlet->hasMeasuredCurrent() && outlet->chargingEvsOnPhase(phase) == 1) {
            const double measured = outlet->measuredCurrents().value(phase);
            int target = 0;
            // Continuing those numbers, the EV drawing 16 gets 6 + 10 + 4 = 20 if its limit
            // allows, and the one drawing 9 gets 12, together the room of 32. The margin is not
            // counted in this test, so an EV that is a full user only through the margin gets at
            // most its plain share, without the bonus.
            if (double(share) <= measured - minimum)
                target = std::min(minimum + share + bonus, outlet->limit(phase));
            else
                target = std::min(truncatedAmps(m_feedbackMargin + measured), minimum + share);
            // However little the EV draws, the request does not fall below its minimum.
            outlet->assignUnusedCurrent(phase, std::max(minimum, target));
        } else if (outlet->activeEvsOnPhase(phase) == 1) {
            // A vehicle that has just begun to charge is not the one that waits.
            if (skip > 0 && !outlet->isWithinMinimumHold())
                --skip;
            else
                outlet->assignUnusedCurrent(phase, minimum);
        }
    };
    const auto held = [&](const KnNode* child) {
        return child->isOutlet() && static_cast<const KnOutlet*>(child)->isWithinMinimumHold();
    };
    // Vehicles within their hold are served first, so that no one later in the list takes
    // what they were promised.
    for (KnNode* child : node->childList()) {
        if (held(child) && static_cast<KnOutlet*>(child)->chargingPriority() == priority)
            serve(static_cast<KnOutlet*>(child));
    }
    for (KnNode* child : node->childList()) {
        if (!child->isOutlet()) {
            const QList<KnOutlet*> below = activeOutletsWithPhase(child, phase, priority);
            // The branch's part of this division: with a share of 10 and a minimum of 6, two
            // active EVs of which one charges bring 10 + 12 = 22. The call below works out its own
            // share and skips from that.
            _schedulePhase(phase, child, share * chargingCount(below) + Minimum * int(below.size()),
                           priority);
            continue;
        }
        auto* outlet = static_cast<KnOutlet*>(child);
        if (outlet->chargingPriority() == priority && !held(child))
            serve(outlet);
    }
}
