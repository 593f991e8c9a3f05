#pragma once

#include "phase.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

class KnFuse;
class KnOutlet;

// Why a node holds a limit; the order is the order in which causes are logged. The SUSPENDED_
// reasons are always held at 0 A.
enum class KnLimitReason : int {
    LIMIT_RATING = 0,
    LIMIT_EXTERNAL = 1,
    LIMIT_FALLBACK = 2,
    LIMIT_CONTROLLED = 3,
    SUSPENDED_CONNECTION = 4,
    SUSPENDED_EM_MISSING = 5,
    SUSPENDED_MIL_STATE_THREE = 6,
    SUSPENDED_BAD_TIME = 7,
    SUSPENDED_DISABLED = 8,
};

QString knLimitReasonToString(KnLimitReason reason);

// A node of the site's load-balancing tree. Its limit on a phase is the lowest it holds under
// any reason, capped by its ancestors. A node owns neither its parent nor its children.
class KnNode {
public:
    // Above the real limits a root still caps what it hands out.
    static constexpr int RootAvailableCap = 999;

    explicit KnNode(int rating = 0);
    virtual ~KnNode();
    KnNode(const KnNode&) = delete;
    KnNode& operator=(const KnNode&) = delete;

    virtual int limit(Phase phase) const;
    virtual int rating() const;
    virtual bool hasPhase(Phase phase) const = 0;
    virtual Phase leastUsedPhase() const;
    virtual int assignedCurrent(Phase phase) const = 0;
    virtual int consumedCurrent(Phase phase) const = 0;
    // Still to be assigned below this node; negative when more is assigned than allowed.
    virtual int availableCurrent(Phase phase) const;
    virtual int unusedCurrent(Phase phase) const;
    virtual int activeCount() const = 0;
    virtual int chargingCount() const = 0;
    virtual int activeEvsOnPhase(Phase phase) const = 0;
    virtual int chargingEvsOnPhase(Phase phase) const = 0;
    virtual bool isMeasured() const { return false; }
    virtual bool isOutlet() const { return false; }
    virtual void addChild(KnNode* child);
    virtual QList<KnNode*> children() const { return m_children; }
    virtual QList<KnOutlet*> outlets() const = 0;
    virtual QList<KnFuse*> measuredFuses() const = 0;
    virtual QList<KnNode*> activeChildrenOnPhase(Phase phase) const;
    virtual QList<KnNode*> childrenOnPhase(Phase phase) const;
    virtual int activeOutletsOnPhase(Phase phase) const = 0;
    virtual int childCount() const { return int(m_children.size()); }
    virtual void enable();
    virtual void disable();
    virtual QString name() const { return m_name; }
    virtual void setName(const QString& name) { m_name = name; }
    virtual int depth() const;
    virtual PhaseCurrents measuredCurrents() const = 0;
    virtual QJsonObject toJson() const = 0;
    virtual int usableCurrent() const = 0;
    virtual double meterCurrent(Phase phase) const = 0;
    virtual KnFuse* parentFuse() const;
    virtual QString describe() const;

    KnNode* parent() const { return m_parent; }
    // The children without a copy, for the walks of the tree itself.
    const QList<KnNode*>& childList() const { return m_children; }
    void setRating(int rating);
    // Stores the pointer only; addChild is the way to link a tree.
    void setParent(KnNode* parent);
    std::optional<int> heldLimit(Phase phase, KnLimitReason reason) const;
    // Changes whenever an order of outlets may change: the shape of a tree, a priority or a
    // charge state.
    static std::pair<std::uint64_t, std::uint64_t> orderRevision()
    {
        return {s_treeRevision, s_stateRevision};
    }
    // The lowest limit held on the phase, 0 when none is held.
    int ownLimit(Phase phase) const;

protected:
    void _addLimit(Phase phase, KnLimitReason reason, int value);
    void _removeLimit(Phase phase, KnLimitReason reason);
    void _logLimit(Phase phase) const;
    void _addLimitOnAllPhases(KnLimitReason reason, int value);
    void _removeLimitOnAllPhases(KnLimitReason reason);

    // The sums below this node changed: this node and its ancestors recompute them when asked.
    void _invalidateSums();
    // A leaf's own values changed: its ancestors recompute.
    void _invalidateAncestorSums();
    // A leaf's assignment moved by these amounts: ancestors holding valid sums take them over
    // instead of recomputing, so an assignment costs the depth of the tree, not its size.
    void _propagateSumDelta(Phase phase, int assignedDelta, int consumedDelta);
    // A cap of this node's own on its limit beyond the limits it holds.
    virtual int _limitCap(Phase phase) const;
    // False when this node keeps no valid sums, so nothing above it does either.
    virtual bool _applySumDelta(const KnNode* child, Phase phase, int assignedDelta,
                                int consumedDelta);
    bool _sumsValid() const;
    void _markSumsValid() const;
    // Changes whenever the shape of any tree or an outlet's priority changes.
    static std::uint64_t _treeRevision() { return s_treeRevision; }
    static void _bumpTreeRevision() { ++s_treeRevision; }
    // Changes whenever the shape of any tree or the phases of an outlet change.
    static std::uint64_t _phaseRevision() { return s_phaseRevision; }
    static void _bumpPhaseRevision() { ++s_phaseRevision; }
    static void _bumpStateRevision() { ++s_stateRevision; }

    // What is left on the phase along the path to the root, in one walk: the assigned current
    // with the 999 cap at the top, or the consumed current without it; also this node's limit.
    int _leftAlongPath(Phase phase, bool consumed, int* limit = nullptr) const;

private:
    static inline std::uint64_t s_treeRevision = 1;
    static inline std::uint64_t s_phaseRevision = 1;
    static inline std::uint64_t s_stateRevision = 1;

    int m_rating = 0;
    KnNode* m_parent = nullptr;
    QList<KnNode*> m_children;
    QString m_name;
    std::map<Phase, std::map<KnLimitReason, int>> m_limits;
    // The lowest limit of L1..L3, kept with the map since every query of the tree reads it.
    std::array<int, 3> m_ownLimits{0, 0, 0};
    mutable bool m_sumsDirty = true;
    mutable std::int64_t m_sumsSecond = 0;
};

QDebug operator<<(QDebug debug, const KnNode* node);
