#pragma once

#include "knscheduler.h"

// The default scheduler: per priority class and phase, every outlet with a running session is
// promised its minimum, and what is left above the minimums is shared equally among those that
// charge, level by level from the root down.
class KnEqualShareScheduler : public KnScheduler {
public:
    bool schedule(KnNode* root) override;

    void divideOnPhase(Phase phase, KnNode* node, int budget, int priority);

    // Of the online outlets below a node with a session of the pass's priority on the phase.
    struct Counts {
        int charging = 0;
        int needing = 0;
    };

private:
    void _divide(Phase phase, KnNode* node, int budget, int priority, const Counts* knownCounts);
};
