#pragma once

#include "knscheduler.h"

// Equal share that also follows the measured currents: an EV drawing clearly less than its
// share is held near its draw plus a margin, and what it leaves goes to those that use their
// whole share. When the current is too low for every EV to start, some wait.
class KnEqualShareWithFeedbackScheduler : public KnScheduler {
public:
    explicit KnEqualShareWithFeedbackScheduler(int feedbackMargin = 3);

    bool schedule(KnNode* root) override;

    void _schedulePhase(Phase phase, KnNode* node, int budget, int priority);

private:
    int m_feedbackMargin = 3;
};
