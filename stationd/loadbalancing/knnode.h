#pragma once

#include "phase.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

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
    void setRating(int rating);
    // Stores the pointer only; addChild is the way to link a tree.
    void setParent(KnNode* parent);
    std::optional<int> heldLimit(Phase phase, KnLimitReason reason) const;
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
    bool _sumsValid() const;
    void _markSumsValid() const;
    // Changes whenever the shape of any tree or an outlet's priority changes.
    static std::uint64_t _treeRevision();
    static void _bumpTreeRevision();

private:
    int m_rating = 0;
    KnNode* m_parent = nullptr;
    QList<KnNode*> m_children;
    QString m_name;
    std::map<Phase, std::map<KnLimitReason, int>> m_limits;
    mutable bool m_sumsDirty = true;
    mutable std::int64_t m_sumsSecond = 0;
};

QDebug operator<<(QDebug debug, const KnNode* node);
