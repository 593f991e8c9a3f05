#pragma once

#include "evsemanagertypes.h"
#include "phase.h"

#include <QList>

class KnNode;
class KnOutlet;

// Divides what the tree allows among its outlets: writes every outlet's assignment per phase.
// It never talks to a station and keeps nothing between runs but its own members.
class KnScheduler {
public:
    // The least current an EV charges with, and the threshold of the equal schedulers.
    static constexpr int MinimumChargingCurrent = 6;

    virtual ~KnScheduler();

    // Always true.
    virtual bool schedule(KnNode* root) = 0;
    // Every online outlet starts the run at 0 A; offline ones keep what they hold.
    virtual void resetAssignments(KnNode* root);
    // Offline outlets get what their station applies by itself.
    void allocateFallbacks(KnNode* root);

    // Connected and authorized, drawing nothing: Pause or EvReady.
    static bool isWaiting(EvseManagerTypes::ChargeState state);
    // Drawing nothing but promised its minimum: waiting, or offered current already
    // (EvseReady), whose offer comes out of the fuses' budget like any other.
    static bool needsMinimum(EvseManagerTypes::ChargeState state);
    // Charging, or in need of its minimum.
    static bool wantsCurrent(EvseManagerTypes::ChargeState state);
    // The last step of every run: where what the online outlets were given exceeds a limit
    // above them on a phase, the last in tree order give way (0 A below their minimum), so
    // that no fuse is offered more than it carries.
    static void keepWithinLimits(KnNode* root);

    // The outlet whose charge state changed longer ago comes first.
    static bool byStateChange(const KnOutlet* a, const KnOutlet* b);
    // Higher priority first, then byStateChange.
    static bool byPriorityThenStateChange(const KnOutlet* a, const KnOutlet* b);

protected:
    // The distinct priorities of the outlets below root, highest first.
    static QList<int> _prioritiesHighestFirst(KnNode* root);
    static void _zeroOnlineOutlets(KnNode* root);
};
