#pragma once

#include "knscheduler.h"

// First come, first served: an outlet in its offer period keeps what it had from one round to
// the next, and later ones get what is left; three-phase outlets first, then single-phase, then
// phase-switching ones. Priorities play no part.
class KnFifoScheduler : public KnScheduler {
public:
    // A charging three-phase EV is held at its largest measured phase current plus this.
    static constexpr int MeasurementMargin = 3;

    explicit KnFifoScheduler(bool capByMeasurement = true);

    bool schedule(KnNode* root) override;

    bool _offerPeriod(const KnOutlet* outlet) const;
    void _scheduleThreePhase(KnNode* root);
    void _scheduleSinglePhase(KnNode* root);
    void _schedulePhaseSwitching(KnNode* root);

private:
    QList<Phase> m_phases;
    bool m_capByMeasurement = true;
};
