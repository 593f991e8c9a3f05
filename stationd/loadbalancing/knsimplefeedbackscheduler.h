#pragma once

#include "knscheduler.h"

#include <QList>

#include <array>
#include <cstdint>
#include <utility>

// Follows what each EV draws: a measured charging EV is offered its peak phase current plus a
// margin, taken from lower priorities when the fuses above cannot give it; unmeasured outlets
// share what their fuse has left. Keeps the assignments of measured charging outlets between
// rounds.
class KnSimpleFeedbackScheduler : public KnScheduler {
public:
    static constexpr double EvMargin = 3.0;
    static constexpr double SocketMargin = 2.0;

    bool schedule(KnNode* root) override;
    void resetAssignments(KnNode* root) override;

    void scheduleMeasured(KnNode* root);
    void scheduleUnmeasured(KnNode* node);
    void followDemand(KnOutlet* outlet);
    void followSchukoDemand(KnOutlet* outlet);
    void offerMinimum(KnOutlet* outlet);
    bool reclaim(KnOutlet* outlet, const std::array<int, 3>& shortfall);
    void assignEqual(KnOutlet* outlet, int amount);

private:
    // The outlets in serving order, kept while no state, priority or tree changes.
    QList<KnOutlet*> m_servingOrder;
    const KnNode* m_servingRoot = nullptr;
    std::pair<std::uint64_t, std::uint64_t> m_servingRevision{0, 0};
};
