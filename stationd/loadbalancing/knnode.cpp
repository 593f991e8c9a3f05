/*
 * Keeps the limits of each tree node per phase and reason, and works out from them what a node may
 * still hand out. Limits enter and leave through _addLimit and _removeLimit, which also refresh
 * the cached lowest value that ownLimit reads for L1 to L3. Queries then combine that value with
 * those of the ancestors, either by recursion in limit or in the single walk of _leftAlongPath.
 * Changes travel the other way: a node marks the sums of its ancestors dirty or passes them a
 * delta. A root may have no parent or be its own parent, so the walks along the parents test for
 * both.
 */
#include "knnode.h"

#include "knclock.h"
#include "knfuse.h"
#include "logging.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace {
// An empty map gives no value instead of 0, so that callers can tell "nothing held" from a limit
// of 0 A.
std::optional<int> smallest(const std::map<KnLimitReason, int>& limits)
{
    std::optional<int> result;
    for (const auto& [reason, value] : limits) {
        if (!result || value < *result)
            result = value;
    }
    return result;
}

// Stores one reason's value; true when the phase's lowest limit changed.
bool storeLimit(std::map<KnLimitReason, int>& limits, KnLimitReason reason, int value)
{
    const auto held = limits.find(reason);
    if (held != limits.end() && held->second == value)
        return false;
    // The lowest value is taken before the write, as the old entry is lost after it. With a rating
    // of 32 and an external limit of 20, setting the external one to 16 returns true, while
    // setting the rating to 25 returns false because 20 stays the lowest.
    const std::optional<int> before = smallest(limits);
    limits[reason] = value;
    return !before || *before != *smallest(limits);
}

} // namespace

QString knLimitReasonToString(KnLimitReason reason)
{
    switch (reason) {
    case KnLimitReason::LIMIT_RATING:
        return QStringLiteral("LIMIT_RATING");
    case KnLimitReason::LIMIT_EXTERNAL:
        return QStringLiteral("LIMIT_EXTERNAL");
    case KnLimitReason::LIMIT_FALLBACK:
        return QStringLiteral("LIMIT_FALLBACK");
    case KnLimitReason::LIMIT_CONTROLLED:
        return QStringLiteral("LIMIT_CONTROLLED");
    case KnLimitReason::SUSPENDED_CONNECTION:
        return QStringLiteral("SUSPENDED_CONNECTION");
    case KnLimitReason::SUSPENDED_EM_MISSING:
        return QStringLiteral("SUSPENDED_EM_MISSING");
    case KnLimitReason::SUSPENDED_MIL_STATE_THREE:
        return QStringLiteral("SUSPENDED_MIL_STATE_THREE");
    case KnLimitReason::SUSPENDED_BAD_TIME:
        return QStringLiteral("SUSPENDED_BAD_TIME");
    case KnLimitReason::SUSPENDED_DISABLED:
        return QStringLiteral("SUSPENDED_DISABLED");
    }
    return QStringLiteral("UNKNOWN<%1>").arg(int(reason));
}

KnNode::KnNode(int rating)
    : m_rating(rating)
    , m_ownLimits{rating, rating, rating}
{
    // Fills the map directly, without the log lines of _addLimit. The cached limits were set to
    // the same rating above, so map and cache agree from the start.
    for (Phase phase : allPhases())
        m_limits[phase][KnLimitReason::LIMIT_RATING] = rating;
}

KnNode::~KnNode() = default;

int KnNode::limit(Phase phase) const
{
    if (!hasPhase(phase))
        return 0;
    const int own = ownLimit(phase);
    // A root that is its own parent has to stop here, or the recursion would never end.
    if (!m_parent || m_parent == this)
        return own;
    return std::min(own, m_parent->limit(phase));
}

int KnNode::rating() const
{
    return m_rating;
}

// A phase wins only with strictly more available current than both others. On a tie the parent
// decides, and so on up to the root.
Phase KnNode::leastUsedPhase() const
{
    const int a1 = availableCurrent(Phase::L1);
    const int a2 = availableCurrent(Phase::L2);
    const int a3 = availableCurrent(Phase::L3);
    qDebug() << "virtual Phase KnNode::leastUsedPhase() const" << a1 << ":" << a2 << ":" << a3;
    if (a1 > a2 && a1 > a3)
        return Phase::L1;
    if (a2 > a1 && a2 > a3)
        return Phase::L2;
    if (a3 > a1 && a3 > a2)
        return Phase::L3;
    if (m_parent && m_parent != this)
        return m_parent->leastUsedPhase();
    // At the root the lower-numbered of the tied phases wins: 16, 16, 10 gives L1 and 10, 16, 16
    // gives L2.
    return (a1 == a2 || a1 == a3) ? Phase::L1 : Phase::L2;
}

int KnNode::availableCurrent(Phase phase) const
{
    return _leftAlongPath(phase, false);
}

int KnNode::unusedCurrent(Phase phase) const
{
    return _leftAlongPath(phase, true);
}

int KnNode::_leftAlongPath(Phase phase, bool consumed, int* limitOut) const
{
    // The path from the root down, so that every level's limit is capped by the one above
    // without asking the ancestors again for each level.
    constexpr int MaxDepth = 64;
    const KnNode* path[MaxDepth];
    int count = 0;
    for (const KnNode* node = this; node; node = node->m_parent) {
        // Bounds the walk when the parents are nested deeper than 64 nodes or form a loop. The
        // answer is then 0 for both the limit and the remainder, so no current is handed out.
        if (count == MaxDepth) {
            if (limitOut)
                *limitOut = 0;
            return 0;
        }
        path[count++] = node;
        if (node->m_parent == node)
            break;
    }
    constexpr int NoLimit = std::numeric_limits<int>::max();
    int limitAbove = NoLimit;
    // For assigned current the walk starts at 999, so a root with a limit of 1200 and nothing
    // assigned offers 999. Consumed current starts without a cap.
    int leftAbove = consumed ? NoLimit : RootAvailableCap;
    for (int i = count - 1; i >= 0; --i) {
        const KnNode* node = path[i];
        const bool has = node->hasPhase(phase);
        // A node without the phase passes 0 down, so nothing beneath it gets current on that phase
        // even if it is connected there itself.
        const int limit =
            std::min(has ? std::min(node->ownLimit(phase), limitAbove) : 0, node->_limitCap(phase));
        const int used = consumed ? node->consumedCurrent(phase) : node->assignedCurrent(phase);
        // The tightest level on the path decides. A root limited to 63 with 40 assigned leaves 23;
        // a child limited to 32 with 5 assigned would have 27 left, but the result stays 23.
        leftAbove = has ? std::min(leftAbove, limit - used) : 0;
        limitAbove = limit;
    }
    if (limitOut)
        *limitOut = limitAbove;
    return leftAbove;
}

int KnNode::_limitCap(Phase) const
{
    // The largest int is neutral in the minimum of _leftAlongPath, so a node without a cap of its
    // own is unaffected.
    return std::numeric_limits<int>::max();
}

// The child must not be linked elsewhere or already be in the list: no former parent is updated
// and duplicates are not filtered. Both revisions move because the new shape can change the order
// of outlets as well as the phases found below a node.
void KnNode::addChild(KnNode* child)
{
    if (!child || child == this)
        return;
    child->m_parent = this;
    m_children.append(child);
    _bumpTreeRevision();
    _bumpPhaseRevision();
    _invalidateSums();
}

QList<KnNode*> KnNode::activeChildrenOnPhase(Phase phase) const
{
    QList<KnNode*> result;
    for (KnNode* child : childList()) {
        if (child->hasPhase(phase) && child->activeCount() > 0)
            result.append(child);
    }
    return result;
}

QList<KnNode*> KnNode::childrenOnPhase(Phase phase) const
{
    QList<KnNode*> result;
    for (KnNode* child : childList()) {
        if (child->hasPhase(phase))
            result.append(child);
    }
    return result;
}

void KnNode::enable()
{
    _removeLimitOnAllPhases(KnLimitReason::SUSPENDED_DISABLED);
}

// The 0 A is held under its own reason and leaves the other limits in place. A node with a rating
// of 32 and an external limit of 16 drops to 0 and returns to 16 on enable.
void KnNode::disable()
{
    _addLimitOnAllPhases(KnLimitReason::SUSPENDED_DISABLED, 0);
}

int KnNode::depth() const
{
    if (!m_parent || m_parent == this)
        return 0;
    return m_parent->depth() + 1;
}

KnFuse* KnNode::parentFuse() const
{
    return (m_parent && !m_parent->isOutlet()) ? dynamic_cast<KnFuse*>(m_parent) : nullptr;
}

QString KnNode::describe() const
{
    return QStringLiteral("KnNode<default>");
}

// The rating is held twice: m_rating is what rating() reports, while LIMIT_RATING takes part in
// the lowest limit. Both must change together.
void KnNode::setRating(int rating)
{
    m_rating = rating;
    _addLimitOnAllPhases(KnLimitReason::LIMIT_RATING, rating);
}

void KnNode::setParent(KnNode* parent)
{
    m_parent = parent;
    _bumpTreeRevision();
    _bumpPhaseRevision();
    _invalidateSums();
}

// No value means that the reason is not held, which differs from a held limit of 0.
std::optional<int> KnNode::heldLimit(Phase phase, KnLimitReason reason) const
{
    const auto limits = m_limits.find(phase);
    if (limits == m_limits.end())
        return std::nullopt;
    const auto held = limits->second.find(reason);
    if (held == limits->second.end())
        return std::nullopt;
    return held->second;
}

int KnNode::ownLimit(Phase phase) const
{
    if (isRealPhase(phase))
        return m_ownLimits[phaseIndex(phase)];
    const auto limits = m_limits.find(phase);
    if (limits == m_limits.end())
        return 0;
    return smallest(limits->second).value_or(0);
}

void KnNode::_addLimit(Phase phase, KnLimitReason reason, int value)
{
    std::map<KnLimitReason, int>& limits = m_limits[phase];
    const auto held = limits.find(reason);
    bool changed = false;
    if (held != limits.end()) {
        // The old value is copied before storeLimit overwrites the entry that held points to; the
        // log line needs both.
        const int old = held->second;
        changed = storeLimit(limits, reason, value);
        if (value != old) {
            qCDebug(lcKnServer) << "_addLimit" << m_name << phaseToString(phase) << "Changed"
                                << knLimitReasonToString(reason) << old << "->" << value;
        }
    } else {
        changed = storeLimit(limits, reason, value);
        qCDebug(lcKnServer) << "_addLimit" << m_name << phaseToString(phase) << "Added"
                            << knLimitReasonToString(reason) << value;
    }
    // The cache must be refreshed before _logLimit, which reads the new limit through ownLimit.
    if (isRealPhase(phase))
        m_ownLimits[phaseIndex(phase)] = smallest(limits).value_or(0);
    if (changed)
        _logLimit(phase);
}

void KnNode::_removeLimit(Phase phase, KnLimitReason reason)
{
    const auto limits = m_limits.find(phase);
    if (limits == m_limits.end() || !limits->second.count(reason))
        return;
    const std::optional<int> before = smallest(limits->second);
    limits->second.erase(reason);
    const std::optional<int> after = smallest(limits->second);
    // Removing the last reason leaves a limit of 0, not an unlimited phase.
    if (isRealPhase(phase))
        m_ownLimits[phaseIndex(phase)] = after.value_or(0);
    qCDebug(lcKnServer) << "_removeLimit" << m_name << phaseToString(phase) << "Removed"
                        << knLimitReasonToString(reason);
    if (!(before && after && *before == *after))
        _logLimit(phase);
}

void KnNode::_logLimit(Phase phase) const
{
    qCInfo(lcKnServer) << "_logLimit" << m_name << phaseToString(phase) << "New limit is"
                       << ownLimit(phase);
    qCDebug(lcKnServer) << "_logLimit"
                        << "Causes:";
    const auto limits = m_limits.find(phase);
    if (limits == m_limits.end())
        return;
    for (const auto& [reason, value] : limits->second)
        qCDebug(lcKnServer) << "_logLimit"
                            << " " << knLimitReasonToString(reason) << value;
}

void KnNode::_addLimitOnAllPhases(KnLimitReason reason, int value)
{
    for (Phase phase : allPhases())
        _addLimit(phase, reason, value);
}

void KnNode::_removeLimitOnAllPhases(KnLimitReason reason)
{
    for (Phase phase : allPhases())
        _removeLimit(phase, reason);
}

void KnNode::_invalidateSums()
{
    // A dirty node's ancestors are dirty already.
    for (KnNode* node = this; node && !node->m_sumsDirty; node = node->m_parent) {
        node->m_sumsDirty = true;
        if (node->m_parent == node)
            break;
    }
}

void KnNode::_invalidateAncestorSums()
{
    if (m_parent && m_parent != this)
        m_parent->_invalidateSums();
}

void KnNode::_propagateSumDelta(Phase phase, int assignedDelta, int consumedDelta)
{
    const KnNode* child = this;
    // Going up, child is the node just left, so a root that is its own parent ends the loop
    // instead of taking the delta twice. A node that refuses the delta ends it too.
    for (KnNode* node = m_parent; node && node != child; node = node->m_parent) {
        if (!node->_applySumDelta(child, phase, assignedDelta, consumedDelta))
            return;
        child = node;
    }
}

bool KnNode::_applySumDelta(const KnNode*, Phase, int, int)
{
    return false;
}

bool KnNode::_sumsValid() const
{
    // Whether an outlet is offline moves with the monotonic second.
    return !m_sumsDirty && m_sumsSecond == KnClock::steadySeconds();
}

// The stamp makes the sums expire when the monotonic second changes, even if nothing marked them
// dirty. The fields are mutable so that const queries can refresh their sums.
void KnNode::_markSumsValid() const
{
    m_sumsDirty = false;
    m_sumsSecond = KnClock::steadySeconds();
}

QDebug operator<<(QDebug debug, const KnNode* node)
{
    return debug << (node ? node->describe() : QStringLiteral("KnNode<null>"));
}
