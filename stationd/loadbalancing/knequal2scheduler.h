#pragma once

#include "knscheduler.h"

#include <QHash>

#include <array>

// Per priority class and phase: one share per wanting EV of the whole site, a budget of those
// shares for each fuse that carries outlets, divided there above the minimums; then whatever
// the root still has goes to the charging EVs, first come in outlet order.
class KnEqual2Scheduler : public KnScheduler {
public:
    bool schedule(KnNode* root) override;

    int countWanting(KnNode* node, int priority, Phase phase);
    void distributeNode(KnNode* node, int priority);
    void divideAmongOutlets(Phase phase, KnNode* node, int budget, int priority);
    void redistributeLeftover(KnNode* root, int priority);
    void giveLeftover(Phase phase, KnNode* fuse, int priority);

private:
    using PerPhase = std::array<int, 3>;

    PerPhase m_perEvShare{0, 0, 0};
    PerPhase m_leftover{0, 0, 0};
    // Wanting outlets among each inner node's direct children, for the running pass.
    QHash<const KnNode*, PerPhase> m_directWanting;
};
