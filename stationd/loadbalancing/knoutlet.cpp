/*
 * Keeps what one outlet's station reported and what the scheduler gave it, and turns the two into
 * the single current that is sent. Reports arrive through the setters and refresh the last-seen
 * time, from which the outlet counts as online or offline. The scheduler then stores amps per
 * phase with assignCurrent or assignUnusedCurrent, or the fallback with allocateFallback, and
 * usableCurrent reduces them to one value. isDecrease and isIncrease compare that value with the
 * last one sent, so they must be asked before remoteSetCurrent overwrites it. Changes that affect
 * the sums of the nodes above are passed on as differences or by invalidating those sums.
 */
#include "knoutlet.h"

#include "chargestate.h"
#include "knconnectionhandler.h"
#include "kntimings.h"
#include "logging.h"

#include <QDebug>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// Larger than any assignment: "no phase seen yet".
constexpr int NoAssignment = 3000;

} // namespace

// The switch has no default, so a value outside the enum, such as one cast from a number, falls
// through to "N/A".
QString outletTypeToString(OutletType type)
{
    switch (type) {
    case OutletType::EVSE:
        return QStringLiteral("EVSE");
    case OutletType::SCHUKO:
        return QStringLiteral("SCHUKO");
    case OutletType::UNKNOWN:
        return QStringLiteral("UNKNOWN");
    }
    return QStringLiteral("N/A");
}

// Last seen starts one second back and the time-out at 0, so a new outlet counts as lost at once
// (1 > 0) until setCommunicationTimeout gives it a longer span.
KnOutlet::KnOutlet(int rating)
    : KnNode(rating)
    , m_lastSeen(KnClock::steadySeconds() - 1)
    , m_lastKeepLog(KnClock::wallNow())
    , m_maxAllowedAssignment(rating)
{
    m_stateChangedAt = KnClock::steadyNow();
}

KnOutlet::~KnOutlet() = default;

int KnOutlet::limit(Phase phase) const
{
    // The outlet's own cap comes on top of the node's limit: a limit of 32 with a cap of 16 gives
    // 16.
    return std::min(KnNode::limit(phase), m_maxAllowedAssignment);
}

bool KnOutlet::hasPhase(Phase phase) const
{
    // A switching outlet can be put on any phase, so it has them all here whatever its output is
    // now. This also answers true for a value that is no real phase, so callers that index an
    // array must check isRealPhase themselves.
    if (m_phaseSwitching)
        return true;
    return isRealPhase(phase) && m_phaseConnected[phaseIndex(phase)];
}

int KnOutlet::assignedCurrent(Phase phase) const
{
    return isRealPhase(phase) ? m_assigned[phaseIndex(phase)] : 0;
}

int KnOutlet::consumedCurrent(Phase phase) const
{
    // While online, only a charging outlet consumes its assignment. Given 16 A and merely waiting
    // it counts 0; offline it counts the 16 whatever its last reported state was.
    if (m_chargeState == ChargeState::ActiveCharging || isOffline())
        return assignedCurrent(phase);
    return 0;
}

int KnOutlet::activeCount() const
{
    return isActive(m_chargeState) ? 1 : 0;
}

int KnOutlet::chargingCount() const
{
    return m_chargeState == ChargeState::ActiveCharging ? 1 : 0;
}

int KnOutlet::activeEvsOnPhase(Phase phase) const
{
    // An offline outlet adds no EV to the phase, although its amps still count in consumedCurrent.
    if (isOffline() || !evUsesPhase(phase))
        return 0;
    return activeCount();
}

int KnOutlet::chargingEvsOnPhase(Phase phase) const
{
    if (isOffline() || !evUsesPhase(phase))
        return 0;
    return chargingCount();
}

void KnOutlet::addChild(KnNode* child)
{
    // A null child and children that are not outlets go on to the base class.
    if (child && child->isOutlet()) {
        qWarning() << "virtual void KnOutlet::addChild(KnNode*)"
                   << "Trying to add an outlet to another outlet";
        return;
    }
    KnNode::addChild(child);
}

QList<KnOutlet*> KnOutlet::outlets() const
{
    // The list holds mutable outlets while this method is const, hence the cast.
    return {const_cast<KnOutlet*>(this)};
}

int KnOutlet::activeOutletsOnPhase(Phase phase) const
{
    // Unlike activeEvsOnPhase this looks at the outlet's phases, not at what the EV uses, and
    // still counts an offline outlet. An active switching outlet therefore counts on each of the
    // three phases.
    return (activeCount() == 1 && hasPhase(phase)) ? 1 : 0;
}

QJsonObject KnOutlet::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("node"), name());
    json.insert(QStringLiteral("type"), QStringLiteral("station"));
    json.insert(QStringLiteral("evseid"), m_evseId);
    json.insert(QStringLiteral("rating"), rating());
    json.insert(QStringLiteral("max-allowed-assignment"), m_maxAllowedAssignment);
    json.insert(QStringLiteral("assigned-l1"), assignedCurrent(Phase::L1));
    json.insert(QStringLiteral("assigned-l2"), assignedCurrent(Phase::L2));
    json.insert(QStringLiteral("assigned-l3"), assignedCurrent(Phase::L3));
    json.insert(QStringLiteral("measured-l1"), truncatedAmps(m_measured.value(Phase::L1)));
    json.insert(QStringLiteral("measured-l2"), truncatedAmps(m_measured.value(Phase::L2)));
    json.insert(QStringLiteral("measured-l3"), truncatedAmps(m_measured.value(Phase::L3)));
    // Null marks an outlet with fixed wiring, whose output cannot be switched.
    json.insert(QStringLiteral("phase-assignment"),
                m_phaseSwitching ? QJsonValue(phaseOutputToString(phaseAssignment()))
                                 : QJsonValue(QJsonValue::Null));
    json.insert(QStringLiteral("chargestate"), toChargeStateString(m_chargeState));
    json.insert(QStringLiteral("phase-switching"), m_phaseSwitching);
    json.insert(QStringLiteral("connection-type"), connectionType());
    json.insert(QStringLiteral("online"), !isOffline());
    json.insert(QStringLiteral("priority-level"), m_chargingPriority);
    return json;
}

bool KnOutlet::drawsOnPhase(Phase phase) const
{
    if (!isRealPhase(phase))
        return false;
    // hasPhase is true for each phase of a switching outlet, so the output switched on now decides
    // here, and what the EV uses is left out.
    if (m_phaseSwitching)
        return m_phaseConnected[phaseIndex(phase)];
    return hasPhase(phase) && evUsesPhase(phase);
}

int KnOutlet::usableCurrent() const
{
    // The one current is applied on every phase it flows on, so it is the smallest of them.
    int current = NoAssignment;
    // With 16, 10 and 13 A on three phases in use the result is 10. The sentinel remains when no
    // phase is drawn on, and then becomes 0.
    for (Phase phase : allPhases()) {
        if (drawsOnPhase(phase))
            current = std::min(current, assignedCurrent(phase));
    }
    if (current == NoAssignment)
        current = 0;
    const int minimum = minAllowedCurrent();
    // A current below the minimum is not offered at all: 5 A against a minimum of 6 becomes 0.
    if (current < minimum)
        return 0;
    // An EV that does not draw yet is offered its minimum, out of what it was given.
    return m_chargeState == ChargeState::EvseReady ? minimum : current;
}

int KnOutlet::offeredCurrent(Phase phase) const
{
    // Offline, the stored assignment counts in full per phase, with neither the minimum nor the
    // EV's phases applied.
    if (isOffline())
        return assignedCurrent(phase);
    return drawsOnPhase(phase) ? usableCurrent() : 0;
}

// Runs for each reported state, also an unchanged one. The timers rely on these repeats, while the
// revision and the sums above are touched only when the state really changes.
void KnOutlet::setChargeState(ChargeState state)
{
    updateLastSeen();
    if (!isActive(state)) {
        m_hadOffer = false;
        m_evseReadyTimer.invalidate();
    } else if (state == ChargeState::EvseReady) {
        // The first EvseReady report only starts the timer. A later one, at least
        // OfferAfterEvseReady after it, counts as having had an offer; without that later report
        // the flag stays as it was.
        if (!m_evseReadyTimer.isValid())
            m_evseReadyTimer.start();
        else if (m_evseReadyTimer.elapsedMs() >= KnTimings::OfferAfterEvseReady.count())
            m_hadOffer = true;
    } else if (state == ChargeState::ActiveCharging) {
        m_hadOffer = true;
        m_evseReadyTimer.invalidate();
    } else {
        m_evseReadyTimer.invalidate();
    }
    // Pause and EvReady share one timer, so changing between them does not restart the paused
    // time.
    if (state == ChargeState::Pause || state == ChargeState::EvReady) {
        if (!m_pauseTimer.isValid())
            m_pauseTimer.start();
    } else {
        m_pauseTimer.invalidate();
    }
    // The next EV may use other phases, so what was learned of the last one no longer counts.
    if (state == ChargeState::Available)
        m_evUsesPhaseKnown = false;
    if (state != m_chargeState) {
        m_chargeState = state;
        m_stateChangedAt = KnClock::steadyNow();
        _bumpStateRevision();
        // The active and charging counts and the consumed current all depend on the state.
        _invalidateAncestorSums();
    }
}

bool KnOutlet::evUsesPhase(Phase phase) const
{
    // Until something is known of the EV it is taken to use the phases the outlet has.
    if (!m_evUsesPhaseKnown)
        return hasPhase(phase);
    if (!isRealPhase(phase))
        return false;
    // An outlet wired to L2 only, with an EV reported on L1 only, still answers true for L2,
    // because the report matches none of its own phases.
    return m_evUsesPhase[phaseIndex(phase)] || (hasPhase(phase) && !_evUsesOwnPhase());
}

bool KnOutlet::_evUsesOwnPhase() const
{
    // A report that leaves the outlet none of the phases it is wired to counts its own phases
    // by another order: the EV may use any of them.
    for (Phase each : allPhases()) {
        if (hasPhase(each) && m_evUsesPhase[phaseIndex(each)])
            return true;
    }
    return false;
}

void KnOutlet::setEvUsesPhase(Phase phase, bool uses)
{
    // Only the three phases have an entry; any other answers false already.
    if (!isRealPhase(phase))
        return;
    bool& entry = m_evUsesPhase[phaseIndex(phase)];
    if (entry == uses)
        return;
    qCInfo(lcKnServerOutlet) << "setEvUsesPhase"
                             << "connected EV on" << name() << "port" << m_evseId
                             << (uses ? "uses phase" : "does not use phase") << int(phase);
    entry = uses;
    m_evUsesPhaseKnown = true;
}

void KnOutlet::updateLastSeen()
{
    const std::int64_t now = KnClock::steadySeconds();
    // Reports within the same second change nothing after the first, which spares the tree a
    // recalculation for each message. The first report ever must get through, because it can turn
    // the outlet from offline to online.
    if (now != m_lastSeen || !m_heard) {
        m_lastSeen = now;
        m_heard = true;
        _invalidateAncestorSums();
    }
}

bool KnOutlet::isOffline() const
{
    // With a fallback of 6, an outlet back from offline stays offline while it holds 16 or has not
    // said what it holds, and is online once it reports 6 or less. A negative fallback counts as
    // 0.
    if (!m_heard || isLost())
        return true;
    // Back from offline: budgeted at the fallback until the station shows it holds no more.
    return m_offlineReported && !(m_held && *m_held <= std::max(m_fallbackCurrent, 0));
}

bool KnOutlet::isLost() const
{
    // The limit itself still counts as in touch; only a longer silence is lost.
    return KnClock::steadySeconds() - m_lastSeen > m_offlineAfterSeconds;
}

void KnOutlet::setCommunicationTimeout(std::int64_t seconds)
{
    m_communicationTimeout = seconds;
    // Whole seconds, rounded up: counted offline no earlier than the station fell back.
    const std::int64_t ms = KnTimings::offlineAfter(seconds).count();
    // 90000 ms gives 90 s and 90001 ms gives 91 s.
    m_offlineAfterSeconds = (ms + 999) / 1000;
    _invalidateAncestorSums();
}

void KnOutlet::setHeldCurrent(int current)
{
    if (m_held == current)
        return;
    m_held = current;
    // The held current can decide whether the outlet is offline, and with that what it consumes.
    _invalidateAncestorSums();
}

void KnOutlet::setOfflineReported(bool reported)
{
    if (reported == m_offlineReported)
        return;
    m_offlineReported = reported;
    if (reported) {
        // Both are forgotten together. Without a held value the outlet stays offline until the
        // station reports one, and -1 keeps the next send from being compared with an assignment
        // the station may have dropped.
        m_held.reset();
        m_lastSentCurrent = -1;
    }
    _invalidateAncestorSums();
}

int KnOutlet::budgetedCurrent() const
{
    if (!isOffline())
        return usableCurrent();
    int budget = 0;
    // One current stands for the outlet, so the largest phase counts: 0, 6 and 0 A give 6.
    for (Phase phase : allPhases())
        budget = std::max(budget, assignedCurrent(phase));
    return budget;
}

bool KnOutlet::holdsNoMoreThanBudgeted(bool startHold) const
{
    // Asked before isLost, so an outlet never heard is decided by startHold alone, even once its
    // time-out has passed.
    if (!m_heard)
        return !startHold;
    if (isLost())
        return true;
    if (!m_held)
        return !startHold;
    // Holding 16 against a budget of 10 answers false until the station reports 10 or less.
    return *m_held <= budgetedCurrent();
}

PhaseOutput KnOutlet::phaseAssignment() const
{
    // Only all three phases make All. With two connected the first one is named, so L2 and L3 give
    // L2.
    if (isThreePhase())
        return PhaseOutput::All;
    if (m_phaseConnected[0])
        return PhaseOutput::L1;
    if (m_phaseConnected[1])
        return PhaseOutput::L2;
    if (m_phaseConnected[2])
        return PhaseOutput::L3;
    return PhaseOutput::Off;
}

bool KnOutlet::isThreePhase() const
{
    return m_phaseConnected[0] && m_phaseConnected[1] && m_phaseConnected[2];
}

void KnOutlet::setPhaseConnected(Phase phase, bool connected)
{
    if (isRealPhase(phase) && m_phaseConnected[phaseIndex(phase)] != connected) {
        m_phaseConnected[phaseIndex(phase)] = connected;
        _bumpPhaseRevision();
    }
}

void KnOutlet::setTreePhases(const std::array<bool, 3>& wired)
{
    // No wired phase means the tree says nothing: the phases stay as they are and hasTreePhases
    // stays false.
    if (wired == std::array<bool, 3>{false, false, false})
        return;
    for (Phase phase : allPhases())
        setPhaseConnected(phase, wired[phaseIndex(phase)]);
    // The first wired phase becomes the primary one: L2 and L3 wired gives L2. allocateFallback
    // uses it for a fixed outlet without three phases.
    for (Phase phase : allPhases()) {
        if (wired[phaseIndex(phase)]) {
            m_primaryPhase = phase;
            break;
        }
    }
    m_treePhases = true;
}

void KnOutlet::setPhaseSwitching(bool switching)
{
    if (switching != m_phaseSwitching) {
        m_phaseSwitching = switching;
        _bumpPhaseRevision();
    }
}

int KnOutlet::minAllowedCurrent() const
{
    // An override of 0 means there is none.
    return m_minCurrentOverride != 0 ? m_minCurrentOverride : m_minAllowed;
}

int KnOutlet::maxAssignableCurrent(Phase phase) const
{
    int ownLimit = 0;
    // This call also fills in ownLimit, so it must run before the minimum is taken.
    const int available = _leftAlongPath(phase, false, &ownLimit);
    // What the outlet already has is its own to keep, so it is added back: with 4 A left, 10 A
    // assigned and an own limit of 32 it can get 14.
    return std::min(ownLimit, available + assignedCurrent(phase));
}

void KnOutlet::_leaveFallback()
{
    if (!m_fallbackAllocated)
        return;
    // Cleared even when the output is not switched back, so that allocateFallback can work again
    // in the next spell.
    m_fallbackAllocated = false;
    // An outlet still offline keeps the fallback output, since its station cannot be told to
    // switch.
    if (m_phaseSwitching && !isOffline() && phaseAssignment() != m_outputBeforeFallback)
        switchPhase(m_outputBeforeFallback);
}

int KnOutlet::assignCurrent(Phase phase, int wanted)
{
    // Must come first: switching back to the earlier output clears phases, which changes what is
    // assignable.
    _leaveFallback();
    int value = std::min(wanted, maxAssignableCurrent(phase));
    // Wanting 16 with 14 assignable stores 14; with only 5 assignable and a minimum of 6 it stores
    // 0.
    if (value < minAllowedCurrent())
        value = 0;
    // The array has entries for the real phases only, so this must precede _setAssigned.
    if (!isRealPhase(phase))
        return 0;
    _setAssigned(phase, hasPhase(phase) ? value : 0);
    return assignedCurrent(phase);
}

int KnOutlet::assignUnusedCurrent(Phase phase, int wanted)
{
    _leaveFallback();
    if (!isRealPhase(phase))
        return 0;
    if (!hasPhase(phase) || wanted < m_minAllowed) {
        _setAssigned(phase, 0);
        return 0;
    }
    int value = std::min(wanted, limit(phase));
    // The outlet's own consumption is part of what is used, so it is added back: 3 A unused and 10
    // A consumed allow 13 of a wanted 16.
    value = std::min(value, unusedCurrent(phase) + consumedCurrent(phase));
    // What waiting outlets were promised is not consumed, but it is offered all the same.
    value = std::max(0, std::min(value, maxAssignableCurrent(phase)));
    _setAssigned(phase, value);
    return value;
}

// Leaves the fallback mark and the switched output alone; clearAssignment ends the fallback as
// well.
void KnOutlet::clearAssignedCurrent()
{
    for (Phase phase : allPhases())
        _setAssigned(phase, 0);
}

void KnOutlet::clearAssignment()
{
    _leaveFallback();
    clearAssignedCurrent();
}

void KnOutlet::allocateFallback()
{
    // A repeated call must not run again: it would save the fallback output as the one to return
    // to.
    if (m_fallbackAllocated)
        return;
    m_fallbackAllocated = true;
    if (m_phaseSwitching) {
        m_outputBeforeFallback = phaseAssignment();
        // The phases are switched before the amps are stored, because switching sets the phases
        // left off to 0.
        switchPhase(m_fallbackOutput);
        switch (m_fallbackOutput) {
        case PhaseOutput::All:
            for (Phase phase : allPhases())
                _setAssigned(phase, m_fallbackCurrent);
            break;
        case PhaseOutput::L1:
            _setAssigned(Phase::L1, m_fallbackCurrent);
            break;
        case PhaseOutput::L2:
            _setAssigned(Phase::L2, m_fallbackCurrent);
            break;
        case PhaseOutput::L3:
            _setAssigned(Phase::L3, m_fallbackCurrent);
            break;
        // For Off, switchPhase has already set each phase to 0.
        default:
            break;
        }
    } else {
        // A fixed outlet on L2 alone, with L2 as primary phase and a fallback of 6, gets 0, 6 and
        // 0 A.
        for (Phase phase : allPhases())
            _setAssigned(phase,
                         (isThreePhase() || phase == m_primaryPhase) ? m_fallbackCurrent : 0);
    }
    qCInfo(lcKnServerOutlet) << "allocateFallback"
                             << "L1:" << m_assigned[0] << "A, L2:" << m_assigned[1]
                             << "A, L3:" << m_assigned[2] << "A on" << name() << "port" << m_evseId;
}

// Replaces the connected phases as a whole, so an output without a case, such as Off, leaves none
// connected. Phases that stay on keep their amps, and newly connected ones keep their 0 until the
// next assignment. All leaves the primary phase unchanged.
void KnOutlet::switchPhase(PhaseOutput output)
{
    m_phaseConnected = {false, false, false};
    qCInfo(lcKnServerOutlet) << "switchPhase"
                             << "Switch phase to" << phaseOutputToString(output) << "Identity"
                             << name() << "port" << m_evseId;
    switch (output) {
    case PhaseOutput::All:
        m_phaseConnected = {true, true, true};
        break;
    case PhaseOutput::L1:
        m_primaryPhase = Phase::L1;
        m_phaseConnected[0] = true;
        break;
    case PhaseOutput::L2:
        m_primaryPhase = Phase::L2;
        m_phaseConnected[1] = true;
        break;
    case PhaseOutput::L3:
        m_primaryPhase = Phase::L3;
        m_phaseConnected[2] = true;
        break;
    default:
        break;
    }
    _bumpPhaseRevision();
    for (Phase phase : allPhases()) {
        if (!m_phaseConnected[phaseIndex(phase)])
            _setAssigned(phase, 0);
    }
}

void KnOutlet::switchPhase(Phase phase)
{
    // A fixed outlet's phases are wiring and must not be changed by a scheduler's choice. The
    // overload that takes an output does not check this.
    if (!m_phaseSwitching) {
        qCritical() << "void KnOutlet::switchPhase(Phase)"
                    << "Trying to switch phase on non phase-switching outlet!";
        return;
    }
    switch (phase) {
    case Phase::L1:
        switchPhase(PhaseOutput::L1);
        break;
    case Phase::L2:
        switchPhase(PhaseOutput::L2);
        break;
    case Phase::L3:
        switchPhase(PhaseOutput::L3);
        break;
    default:
        switchPhase(PhaseOutput::Off);
        break;
    }
}

// Sends the time-out and fallback once per online spell. Once synced, a call only watches for the
// outlet going offline, which clears the mark; the first call after it is back online sends both
// again.
void KnOutlet::syncFallback()
{
    if (!m_handler) {
        qCCritical(lcKnServerOutlet) << "syncFallback"
                                     << "MQTT handler not set, cannot sync fallback";
        return;
    }
    if (m_handler->clientState() != KnConnectionHandler::Connected) {
        qCCritical(lcKnServerOutlet) << "syncFallback"
                                     << "Not connected to MQTT broker, cannot sync fallback";
        return;
    }
    if (m_fallbackSynced) {
        m_fallbackSynced = !isOffline();
        return;
    }
    if (isOffline())
        return;
    m_handler->sendCommunicationTimeout(this);
    m_handler->sendFallback(this);
    m_fallbackSynced = true;
}

void KnOutlet::_logSent(const char* kind, int current, PhaseOutput output) const
{
    qCInfo(lcKnServerOutlet) << "remoteSetCurrent" << name() << m_evseId << current << " A "
                             << (activeCount() == 1 ? "C" : "A") << phaseOutputToString(output)
                             << kind;
}

// True means the assignment was handed to the handler, whether or not a line was logged; false
// means nothing was sent and the last sent values are untouched.
bool KnOutlet::remoteSetCurrent()
{
    if (!m_handler) {
        qCCritical(lcKnServerOutlet) << "remoteSetCurrent"
                                     << "MQTT handler not set, cannot send current assignment";
        return false;
    }
    if (m_handler->clientState() != KnConnectionHandler::Connected) {
        qCCritical(lcKnServerOutlet)
            << "remoteSetCurrent"
            << "Not connected to MQTT broker, cannot send current assignment";
        return false;
    }
    m_handler->sendAssignment(this);
    const int current = usableCurrent();
    const PhaseOutput output = phaseAssignment();
    // Read before it is overwritten, as the choice between SET and KEEP needs the old value.
    const int previous = m_lastSentCurrent;
    // A fixed outlet's output does not count as a change here.
    const bool phaseChanged = m_phaseSwitching && output != m_lastSentPhaseOutput;
    m_lastSentCurrent = current;
    m_lastSentPhaseOutput = output;
    const QDateTime now = KnClock::wallNow();
    if (phaseChanged || current != previous) {
        _logSent(" SET", current, output);
        // An unchanged assignment is logged again a full interval after this line.
        m_lastKeepLog = now;
        return true;
    }
    // Either way round, so that a clock set back does not silence the line.
    if (std::llabs(m_lastKeepLog.secsTo(now)) <= KnTimings::KeepLogInterval.count())
        return true;
    _logSent(" KEEP", current, output);
    m_lastKeepLog = now;
    return true;
}

int KnOutlet::_knownBound() const
{
    // Before anything was sent since the start or since it was offline, what the station said
    // it holds is what a change is measured against.
    if (m_lastSentCurrent < 0 && m_held)
        return *m_held;
    return m_lastSentCurrent;
}

bool KnOutlet::isDecrease() const
{
    // A move to other phases falls only if it ends at 0. From 16 A on L1 to 10 A on L2 is no
    // decrease, and isIncrease answers true for it.
    if (phaseAssignment() != m_lastSentPhaseOutput && m_lastSentCurrent >= 0)
        return usableCurrent() == 0;
    return usableCurrent() < _knownBound();
}

bool KnOutlet::isIncrease() const
{
    if (isDecrease())
        return false;
    if (phaseAssignment() != m_lastSentPhaseOutput && m_lastSentCurrent >= 0)
        return usableCurrent() != 0;
    // With nothing known the bound is -1 and is raised to 0, so an unused outlet at 0 A is neither
    // a decrease nor an increase, while 6 A is an increase.
    return usableCurrent() > std::max(_knownBound(), 0);
}

void KnOutlet::setChargingPriority(int priority)
{
    if (priority == m_chargingPriority)
        return;
    // Values beyond the range are pulled to its ends: 12 is stored as 9.
    m_chargingPriority = std::clamp(priority, -9, 9);
    _bumpTreeRevision();
    qCInfo(lcKnServerOutlet) << "setChargingPriority"
                             << "Changed charging priority of" << name() << "port" << m_evseId
                             << "to" << m_chargingPriority;
}

bool KnOutlet::needFirmwareUpgrade(const QString& controllerVersion) const
{
    // A plain comparison for equality: any difference asks for an upgrade, whichever version is
    // the newer, and so does an outlet whose version is not known yet.
    if (m_firmwareVersion == controllerVersion) {
        qCInfo(lcKnServerOutlet) << "needFirmwareUpgrade"
                                 << "no firmware upgrade needed on" << name() << "(is running"
                                 << m_firmwareVersion << ")";
        return false;
    }
    qCInfo(lcKnServerOutlet) << "needFirmwareUpgrade" << name()
                             << "need firmware upgrade, installed" << m_firmwareVersion
                             << "vs controller" << controllerVersion;
    return true;
}

void KnOutlet::setFirmwareVersion(const QString& version)
{
    // Only outlet 1 of a station stores the version; for the others the call does nothing.
    if (version == m_firmwareVersion || m_evseId != 1)
        return;
    qCInfo(lcKnServerOutlet) << "setFirmwareVersion" << name()
                             << (m_firmwareVersion.isEmpty() ? "is running firmware version"
                                                             : "setting new firmware version to")
                             << version;
    m_firmwareVersion = version;
}

// The match is exact and case-sensitive. The names differ in case from those outletTypeToString
// returns, so its "EVSE" would be read here as UNKNOWN.
void KnOutlet::setOutletType(const QString& text)
{
    if (text == QLatin1String("Evse"))
        m_outletType = OutletType::EVSE;
    else if (text == QLatin1String("Schuko"))
        m_outletType = OutletType::SCHUKO;
    else
        m_outletType = OutletType::UNKNOWN;
}

void KnOutlet::noteOffer()
{
    if (isActive(m_chargeState) && !isOffline() && usableCurrent() > 0) {
        // A running timer is left alone, so it measures from the start of the offer and not from
        // the last pass.
        if (!m_offeredTimer.isValid())
            m_offeredTimer.start();
    } else {
        m_offeredTimer.invalidate();
    }
}

bool KnOutlet::isWithinMinimumHold() const
{
    if (m_chargeState != ChargeState::ActiveCharging || !m_offeredTimer.isValid())
        return false;
    const auto sinceCharging = KnClock::steadyNow() - m_stateChangedAt;
    // The smaller elapsed time belongs to the later start: offered for ten minutes but charging
    // for one counts as one minute.
    const auto since =
        std::min(std::chrono::milliseconds(m_offeredTimer.elapsedMs()),
                 std::chrono::duration_cast<std::chrono::milliseconds>(sinceCharging));
    return since < KnTimings::MinimumHold;
}

bool KnOutlet::hasMeasuredCurrent() const
{
    return !std::isnan(m_measured.max());
}

// The one place that writes the assigned amps, so that the sums above follow each change. The
// phase must be a real one, since it is used as an index unchecked.
void KnOutlet::_setAssigned(Phase phase, int value)
{
    int& entry = m_assigned[phaseIndex(phase)];
    if (entry == value)
        return;
    // Taken before the entry changes, because consumedCurrent reads it. Going from 10 to 16 A
    // passes on +6 assigned and +6 consumed while charging, but +6 and 0 for an online outlet that
    // is waiting.
    const int consumedBefore = consumedCurrent(phase);
    const int assignedBefore = entry;
    entry = value;
    _propagateSumDelta(phase, value - assignedBefore, consumedCurrent(phase) - consumedBefore);
}
