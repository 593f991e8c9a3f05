/*
 * Answers for a whole subtree by combining what the children report: currents and counts are
 * summed, outlets gathered into one list. The costlier answers are cached and checked against a
 * revision or a validity mark when read. On each timer tick updateLimit turns metered loads or an
 * external limit into limits per phase. reclaimCurrent works on the results of scheduling instead,
 * taking assigned current back from outlets by priority.
 */
#include "knfuse.h"

#include "externallimit.h"
#include "knoutlet.h"
#include "knscheduler.h"
#include "kntimings.h"

#include <QDebug>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <utility>

// The timer is only set up here; startLimitUpdates runs it. The lambda calls updateLimit
// virtually, so each tick runs a subclass's override.
KnFuse::KnFuse(int rating, QObject* parent)
    : QObject(parent)
    , KnNode(rating)
{
    m_updateTimer.setInterval(KnTimings::FuseTick);
    m_updateTimer.setSingleShot(false);
    connect(&m_updateTimer, &QTimer::timeout, this, [this] { updateLimit(); });
}

KnFuse::~KnFuse()
{
    m_updateTimer.stop();
    m_updateTimer.disconnect();
}

bool KnFuse::hasPhase(Phase phase) const
{
    if (!isRealPhase(phase))
        return false;
    // A moved revision refreshes all three phases at once, so a later query for another phase
    // needs no walk.
    if (m_phasesRevision != _phaseRevision()) {
        for (Phase each : allPhases()) {
            bool found = false;
            for (KnNode* child : childList()) {
                if (child->hasPhase(each)) {
                    found = true;
                    break;
                }
            }
            m_hasPhase[phaseIndex(each)] = found;
        }
        m_phasesRevision = _phaseRevision();
    }
    return m_hasPhase[phaseIndex(phase)];
}

void KnFuse::addChild(KnNode* child)
{
    // Looked up before the base class adds the child, or a first addition would pass for a repeat.
    if (child && childList().contains(child))
        m_repeatedChild = true;
    KnNode::addChild(child);
}

bool KnFuse::_applySumDelta(const KnNode*, Phase phase, int assignedDelta, int consumedDelta)
{
    // A single delta would be too small for a child listed twice, and on stale sums it would be
    // added to a wrong base. Both cases drop the sums and return false; the next read adds them up
    // anew.
    if (m_repeatedChild || !_sumsValid()) {
        _invalidateSums();
        return false;
    }
    // With a sum of 16 A on L1, a child going from 10 A to 6 A sends -4 and the sum becomes 12,
    // without asking its siblings.
    m_assignedSum[phaseIndex(phase)] += assignedDelta;
    m_consumedSum[phaseIndex(phase)] += consumedDelta;
    return true;
}

void KnFuse::_refreshSums() const
{
    if (_sumsValid())
        return;
    m_assignedSum = {0, 0, 0};
    m_consumedSum = {0, 0, 0};
    for (KnNode* child : childList()) {
        for (Phase phase : allPhases()) {
            m_assignedSum[phaseIndex(phase)] += child->assignedCurrent(phase);
            m_consumedSum[phaseIndex(phase)] += child->consumedCurrent(phase);
        }
    }
    _markSumsValid();
}

int KnFuse::assignedCurrent(Phase phase) const
{
    if (!isRealPhase(phase))
        return 0;
    _refreshSums();
    return m_assignedSum[phaseIndex(phase)];
}

int KnFuse::consumedCurrent(Phase phase) const
{
    if (!isRealPhase(phase))
        return 0;
    _refreshSums();
    return m_consumedSum[phaseIndex(phase)];
}

int KnFuse::activeCount() const
{
    int sum = 0;
    for (KnNode* child : childList())
        sum += child->activeCount();
    return sum;
}

int KnFuse::chargingCount() const
{
    int sum = 0;
    for (KnNode* child : childList())
        sum += child->chargingCount();
    return sum;
}

int KnFuse::activeEvsOnPhase(Phase phase) const
{
    int sum = 0;
    for (KnNode* child : childList())
        sum += child->activeEvsOnPhase(phase);
    return sum;
}

int KnFuse::chargingEvsOnPhase(Phase phase) const
{
    int sum = 0;
    for (KnNode* child : childList())
        sum += child->chargingEvsOnPhase(phase);
    return sum;
}

int KnFuse::activeOutletsOnPhase(Phase phase) const
{
    int sum = 0;
    for (KnNode* child : childList())
        sum += child->activeOutletsOnPhase(phase);
    return sum;
}

int KnFuse::usableCurrent() const
{
    int sum = 0;
    for (KnNode* child : childList())
        sum += child->usableCurrent();
    return sum;
}

void KnFuse::_refreshOutlets() const
{
    if (m_outletsRevision == _treeRevision())
        return;
    m_outlets.clear();
    m_outletsByPriority.clear();
    for (KnNode* child : childList())
        m_outlets.append(child->outlets());
    for (KnOutlet* outlet : std::as_const(m_outlets))
        m_outletsByPriority[outlet->chargingPriority()].append(outlet);
    m_outletsRevision = _treeRevision();
}

QList<KnOutlet*> KnFuse::outlets() const
{
    _refreshOutlets();
    return m_outlets;
}

// Sorts all levels again when orderRevision has moved, then returns a reference into the cache. It
// holds only until the next rebuild, so callers must not keep it.
const QList<KnOutlet*>& KnFuse::_reclaimOrder(int level) const
{
    if (m_reclaimRevision != orderRevision()) {
        _refreshOutlets();
        m_reclaimOrder = m_outletsByPriority;
        for (QList<KnOutlet*>& outlets : m_reclaimOrder) {
            std::sort(outlets.begin(), outlets.end(), KnScheduler::byStateChange);
            std::reverse(outlets.begin(), outlets.end());
        }
        m_reclaimRevision = orderRevision();
    }
    static const QList<KnOutlet*> none;
    const auto found = m_reclaimOrder.constFind(level);
    return found == m_reclaimOrder.constEnd() ? none : *found;
}

QList<KnOutlet*> KnFuse::outletsWithPriority(int level) const
{
    _refreshOutlets();
    return m_outletsByPriority.value(level);
}

PhaseCurrents KnFuse::measuredCurrents() const
{
    PhaseCurrents sum;
    for (KnNode* child : childList())
        sum += child->measuredCurrents();
    return sum;
}

QJsonObject KnFuse::toJson() const
{
    QJsonArray subnodes;
    for (KnNode* child : childList())
        subnodes.append(child->toJson());
    return QJsonObject{{QStringLiteral("node"), name()},
                       {QStringLiteral("type"), QStringLiteral("fuse")},
                       {QStringLiteral("rating"), rating()},
                       {QStringLiteral("subnodes"), subnodes}};
}

QList<KnFuse*> KnFuse::measuredFuses() const
{
    QList<KnFuse*> result;
    if (isMeasured())
        result.append(const_cast<KnFuse*>(this));
    // The meter of an aggregated fuse already includes what flows below it, so the walk stops
    // there; going on would count metered loads twice.
    if (!m_aggregated) {
        for (KnNode* child : childList())
            result.append(child->measuredFuses());
    }
    return result;
}

double KnFuse::meterCurrent(Phase) const
{
    return 0.0;
}

QString KnFuse::describe() const
{
    return QStringLiteral("Fuse(%1)").arg(rating());
}

void KnFuse::startLimitUpdates()
{
    // Starting a running QTimer restarts its interval, so a repeated call leaves it alone.
    if (!m_updateTimer.isActive())
        m_updateTimer.start();
    for (KnFuse* fuse : childFuses())
        fuse->startLimitUpdates();
}

void KnFuse::updateLimit()
{
    const QList<KnFuse*> measured = measuredFuses();
    for (Phase phase : allPhases()) {
        if (m_externalLimit) {
            _applyExternalLimit(phase);
            continue;
        }
        // An unknown reading counts as 0, as in every sum of the tree.
        double metered = 0.0;
        for (KnFuse* fuse : measured) {
            const double current = fuse->meterCurrent(phase);
            if (!std::isnan(current))
                metered += current;
        }
        // With a rating of 63 A, metered loads of 20 A leave 43; loads of 70 A would leave -7,
        // which is held as 0.
        const int value = rating() - truncatedAmps(metered);
        _addLimit(phase, KnLimitReason::LIMIT_EXTERNAL, std::max(value, 0));
    }
}

// At most one of the two reasons stays set: each branch removes the other one, so a fallback does
// not linger once the source is back, nor an old external value once it goes offline.
void KnFuse::_applyExternalLimit(Phase phase)
{
    if (!m_externalLimit) {
        _removeLimit(phase, KnLimitReason::LIMIT_EXTERNAL);
        _removeLimit(phase, KnLimitReason::LIMIT_FALLBACK);
    } else if (m_externalLimit->isOffline()) {
        _removeLimit(phase, KnLimitReason::LIMIT_EXTERNAL);
        _addLimit(phase, KnLimitReason::LIMIT_FALLBACK, m_externalLimit->fallbackCurrent());
    } else {
        _removeLimit(phase, KnLimitReason::LIMIT_FALLBACK);
        _addLimit(phase, KnLimitReason::LIMIT_EXTERNAL, m_externalLimit->phaseLimit(phase));
    }
}

// For a root over fuses A and B that hold outlets, the result is A, B, root. A null start gives an
// empty list, a fuse without children just itself.
QList<KnNode*> KnFuse::fusesBottomUp(KnNode* start) const
{
    QList<KnNode*> result;
    if (!start)
        return result;
    for (KnNode* child : start->childList()) {
        if (child->isOutlet()) {
            result.append(start);
            return result;
        }
        result.append(fusesBottomUp(child));
    }
    result.append(start);
    return result;
}

// The cast is checked because not being an outlet does not prove that a node is a KnFuse; other
// nodes are left out.
QList<KnFuse*> KnFuse::childFuses() const
{
    QList<KnFuse*> result;
    for (KnNode* child : childList()) {
        if (!child->isOutlet()) {
            if (auto* fuse = dynamic_cast<KnFuse*>(child))
                result.append(fuse);
        }
    }
    return result;
}

QList<KnOutlet*> KnFuse::childOutlets() const
{
    QList<KnOutlet*> result;
    for (KnNode* child : childList()) {
        if (child->isOutlet())
            result.append(static_cast<KnOutlet*>(child));
    }
    return result;
}

bool KnFuse::reclaimCurrent(Phase phase, int amount, int highestLevel)
{
    // Nothing to free; a negative amount would raise assignments instead.
    if (amount <= 0)
        return true;
    if (highestLevel < -9)
        return false;
    // Changes are collected first and applied only once the full amount is found, so a failure
    // leaves the assignments as they were. It also keeps assignments out of the walk over the
    // cached order.
    QList<std::pair<KnOutlet*, int>> changes;
    int needed = amount;
    for (int level = -9; level <= highestLevel; ++level) {
        for (KnOutlet* outlet : _reclaimOrder(level)) {
            const int assigned = outlet->assignedCurrent(phase);
            // Schuko outlets, offline ones and those without current on the phase are passed over
            // and add nothing to the amount found.
            if (!outlet->isNotSchuko() || outlet->isOffline() || assigned == 0)
                continue;
            // To free 10 A from outlets holding 6, 16 and 8 A in this order, the first goes to 0,
            // leaving 4 to find, the second to 12, and the third is recorded with the 8 it already
            // has.
            if (needed == 0) {
                changes.append({outlet, assigned});
            } else if (assigned < needed) {
                changes.append({outlet, 0});
                needed -= assigned;
            } else {
                changes.append({outlet, assigned - needed});
                needed = 0;
            }
        }
        // Checked after a whole level, so a higher priority is touched only when the lower ones
        // together give too little.
        if (needed == 0)
            break;
    }
    if (needed > 0)
        return false;
    for (const auto& [outlet, value] : std::as_const(changes))
        outlet->assignCurrent(phase, value);
    return true;
}

QDebug operator<<(QDebug debug, const KnFuse* fuse)
{
    return debug << (fuse ? fuse->describe() : QStringLiteral("Fuse<null>"));
}
