#pragma once

#include "knscheduler.h"

#include <QHash>

// The default scheduler: per priority class and phase, every outlet with a running session is
// promised its minimum, and what is left above the minimums is shared equally among those that
// charge, level by level from the root down. What a branch cannot take, held by a fuse below
// or by its outlets' own limits, is shared among the others.
class KnEqualShareScheduler : public KnScheduler {
public:
    bool schedule(KnNode* root) override;

    void divideOnPhase(Phase phase, KnNode* node, int budget, int priority);

    // Of the online outlets below a node with a session of the pass's priority on the phase.
    struct Counts {
        int charging = 0;
        int needing = 0;
        // The largest share at which no fuse or outlet below holds back part of it.
        int uncappedUpTo = 0;
    };
    static Counts countBelow(const KnNode* node, Phase phase, int priority);
    // A fuse's counts from those of its children.
    static void addCounts(Counts& counts, const Counts& below);
    static Counts capCounts(const KnNode* fuse, Phase phase, Counts counts);
    // What the subtree takes at a share, counted as the division counts: the minimum charging
    // current for every needing outlet, the share above it for every charging one, and no more
    // than each fuse and outlet below can carry.
    static int demandBelow(const KnNode* node, Phase phase, int priority, int share);
    // The same, with how many amperes more one ampere more of share would take.
    struct Demand {
        int amps = 0;
        int slope = 0;
        Demand& operator+=(const Demand& other)
        {
            amps += other.amps;
            slope += other.slope;
            return *this;
        }
    };
    static Demand demandWithSlope(const KnNode* node, Phase phase, int priority, int share);

private:
    // countBelow, each fuse counted once in a division.
    Counts _countsOf(const KnNode* node, Phase phase, int priority);

    QHash<const KnNode*, Counts> m_fuseCounts;
};
