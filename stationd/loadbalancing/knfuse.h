#pragma once

#include "knnode.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>

class ExternalLimit;

// An inner node of the tree: a fuse or breaker of a rating with the nodes behind it. Its
// currents are its children's sums; once a second it lowers its limit by the metered loads
// the schedulers cannot control, or applies its external limit.
class KnFuse : public QObject, public KnNode {
    Q_OBJECT
public:
    explicit KnFuse(int rating, QObject* parent = nullptr);
    ~KnFuse() override;

    void addChild(KnNode* child) override;

    // The tree's links, not the Qt object tree's.
    using KnNode::children;
    using KnNode::parent;
    using KnNode::setParent;

    bool hasPhase(Phase phase) const override;
    int assignedCurrent(Phase phase) const override;
    int consumedCurrent(Phase phase) const override;
    int activeCount() const override;
    int chargingCount() const override;
    int activeEvsOnPhase(Phase phase) const override;
    int chargingEvsOnPhase(Phase phase) const override;
    int activeOutletsOnPhase(Phase phase) const override;
    QList<KnOutlet*> outlets() const override;
    PhaseCurrents measuredCurrents() const override;
    QJsonObject toJson() const override;
    QList<KnFuse*> measuredFuses() const override;
    double meterCurrent(Phase phase) const override;
    int usableCurrent() const override;
    QString describe() const override;

    void setExternalLimit(ExternalLimit* limit) { m_externalLimit = limit; }
    bool hasExternalLimit() const { return m_externalLimit != nullptr; }
    ExternalLimit* externalLimit() const { return m_externalLimit; }
    // Starts the once-a-second limit update of this fuse and of the fuses below it; the
    // controller calls it on the root once it has accepted the tree.
    void startLimitUpdates();
    bool isUpdating() const { return m_updateTimer.isActive(); }
    bool isAggregated() const { return m_aggregated; }

    // The fuses of the subtree of start, each after those below it; a node is taken as soon
    // as its first outlet child is met.
    QList<KnNode*> fusesBottomUp(KnNode* start) const;
    QList<KnFuse*> childFuses() const;
    QList<KnOutlet*> childOutlets() const;
    QList<KnOutlet*> outletsWithPriority(int level) const;
    // Frees amount on the phase from the outlets below of priority -9..highestLevel, most
    // recent state change first; all or nothing.
    bool reclaimCurrent(Phase phase, int amount, int highestLevel);

public Q_SLOTS:
    virtual void updateLimit();

protected:
    // The external limit, or its fallback while the source is offline, for one phase.
    void _applyExternalLimit(Phase phase);
    void _setAggregated(bool aggregated) { m_aggregated = aggregated; }
    QTimer& _updateTimer() { return m_updateTimer; }

    bool _applySumDelta(const KnNode* child, Phase phase, int assignedDelta,
                        int consumedDelta) override;

private:
    void _refreshSums() const;
    void _refreshOutlets() const;
    const QList<KnOutlet*>& _reclaimOrder(int level) const;

    ExternalLimit* m_externalLimit = nullptr;
    QTimer m_updateTimer;
    bool m_aggregated = false;
    // A child listed twice counts twice; such a fuse recomputes instead of taking deltas.
    bool m_repeatedChild = false;
    // Subtree sums, kept until an assignment, a state or a second changes.
    mutable std::array<int, 3> m_assignedSum{0, 0, 0};
    mutable std::array<int, 3> m_consumedSum{0, 0, 0};
    // The phases below, kept until the tree or an outlet's phases change.
    mutable std::uint64_t m_phasesRevision = 0;
    mutable std::array<bool, 3> m_hasPhase{false, false, false};
    // The outlets below, by priority, kept until the tree or a priority changes.
    mutable std::uint64_t m_outletsRevision = 0;
    mutable QList<KnOutlet*> m_outlets;
    mutable QHash<int, QList<KnOutlet*>> m_outletsByPriority;
    // The same, most recent state change first, kept until an order may change.
    mutable std::pair<std::uint64_t, std::uint64_t> m_reclaimRevision{0, 0};
    mutable QHash<int, QList<KnOutlet*>> m_reclaimOrder;
};

QDebug operator<<(QDebug debug, const KnFuse* fuse);
