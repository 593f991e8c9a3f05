#include "knpowercontroller.h"

#include "chargestate.h"
#include "knduzconnection.h"
#include "logging.h"
#include "outlet.h"
#include "smartchargingtimings.h"
#include "stationsetting.h"
#include "timerinterval.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int MinimumTimeoutSeconds = 15;
constexpr Ampacity LowestCurrent = 6;
constexpr Ampacity HighestCurrent = 80;

KnPowerController*& installedController()
{
    static KnPowerController* controller = nullptr;
    return controller;
}

int ms(std::chrono::milliseconds duration)
{
    return TimerInterval::clamped(duration.count());
}

// The fallback the controller stored for ports 1 and 2; 0 A for any other.
Ampacity fallbackCurrentOf(int port)
{
    if (port != 1 && port != 2)
        return 0;
    return Ampacity(stationSetting(port == 1 ? Setting::Outlet1FallbackCurrent
                                             : Setting::Outlet2FallbackCurrent)
                        .toInt());
}

PhaseOutput fallbackOutputOf(int port)
{
    if (port != 1 && port != 2)
        return PhaseOutput::All;
    return PhaseOutput(
        stationSetting(port == 1 ? Setting::Outlet1FallbackOutput : Setting::Outlet2FallbackOutput)
            .toInt());
}
} // namespace

KnPowerController::KnPowerController(int current, QList<Outlet*> outlets, QObject* parent,
                                     KnDuzConnection* connection)
    : LocalPowerController(current, std::move(outlets), parent)
    , m_connection(connection)
    , m_assignedCurrents(m_outlets.size())
    , m_awaitingController(m_outlets.size(), false)
    , m_given(m_outlets.size(), false)
    , m_lastAssigned(m_outlets.size())
{
    installedController() = this;
    if (m_connection)
        m_connection->setParent(this);
    const SmartChargingTimings& timings = SmartChargingTimings::current();

    connect(&m_duzTimeoutTimer, &QTimer::timeout, this, &KnPowerController::_handleDuzTimeout);
    m_duzTimeoutTimer.setSingleShot(true);
    m_duzTimeoutTimer.start(ms(timings.nodeFallback));
    m_sinceHeard.start();
    m_offlineCountedTimer.setSingleShot(true);
    m_offlineCountedTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_offlineCountedTimer, &QTimer::timeout, this, &KnPowerController::_onOfflineCounted);
    qCDebug(lcPwrctlKnFull).noquote()
        << "KnPowerController"
        << QStringLiteral("Fallback in: %1S").arg(m_duzTimeoutTimer.remainingTime() / 1000);
    if (m_connection) {
        connect(m_connection, &KnDuzConnection::newCommunicationTimeoutReceived, this,
                &KnPowerController::_updateCommunicationTimeout);
        connect(m_connection, &KnDuzConnection::connectedToController, this,
                &KnPowerController::_awaitController);
        connect(m_connection, &KnDuzConnection::receivedDuzMessage, this,
                &KnPowerController::_restartDuzTimeout);
    }
    connect(&m_notifyTimer, &QTimer::timeout, this, &KnPowerController::_notifyStationcore);
    m_notifyTimer.start(ms(timings.nodeNotify));
    connect(&m_reportTimer, &QTimer::timeout, this, &KnPowerController::_reportCurrents);
    m_reportTimer.start(ms(timings.nodeReport));
    for (Outlet* outlet : std::as_const(m_outlets)) {
        if (QObject* meter = outlet ? outlet->qobject() : nullptr)
            connect(meter, SIGNAL(CurrentChanged(int)), this, SLOT(_outletCurrentChanged(int)));
    }
    _renewLeases();
}

KnPowerController::~KnPowerController()
{
    if (installedController() == this)
        installedController() = nullptr;
}

KnPowerController* KnPowerController::instance()
{
    return installedController();
}

Outlet* KnPowerController::_outlet(int port) const
{
    for (Outlet* outlet : m_outlets) {
        if (outlet && outlet->port() == port)
            return outlet;
    }
    return nullptr;
}

std::optional<Ampacity> KnPowerController::assignedCurrent(int port) const
{
    return _validPort(port) ? m_assignedCurrents.at(port - 1) : std::nullopt;
}

void KnPowerController::setAssignedCurrent(int port, Ampacity current)
{
    _checkStall();
    Outlet* outlet = _outlet(port);
    if (!outlet)
        return;
    if (isAwaitingController(port)) {
        const Ampacity fallback = _fallbackCurrent(outlet);
        if (current > fallback) {
            qCWarning(lcPwrctlKnFull)
                << "setAssignedCurrent"
                << "Port" << port << "keeps" << fallback << "A in place of" << current
                << "A: the controller has not heard the node again yet";
            current = fallback;
        }
    }
    if (_validPort(port)) {
        m_assignedCurrents[port - 1] = current;
        m_lastAssigned[port - 1] = current;
    }
    _setCurrentAssignment(outlet);
    _publishHeld(outlet);
}

void KnPowerController::_publishHeld(Outlet* outlet)
{
    // Before this node gave the outlet anything since its start, the outlet daemon may still
    // hold what it was given before: what the node holds is not known, so it is not said.
    const int port = outlet->port();
    if (!m_connection || !_validPort(port) || !m_given.at(port - 1))
        return;
    m_connection->publishHeldCurrent(outlet);
}

void KnPowerController::assignPhaseOutput(int port, PhaseOutput output)
{
    _checkStall();
    qCInfo(lcPwrctlKnFull).noquote() << "assignPhaseOutput" << port << phaseOutputToString(output);
    if (isAwaitingController(port)) {
        qCWarning(lcPwrctlKnFull) << "assignPhaseOutput"
                                  << "Port" << port
                                  << "keeps its fallback output: the controller has not heard "
                                     "the node again yet";
        return;
    }
    if (Outlet* outlet = _outlet(port))
        outlet->setPhaseOutput(output);
}

void KnPowerController::_awaitController()
{
    qCInfo(lcPwrctlKnFull) << "_awaitController"
                           << "Outlets keep their fallback until the controller has heard the node";
    m_awaitingController.fill(true);
}

void KnPowerController::confirmFallback(int port)
{
    if (!isAwaitingController(port))
        return;
    qCInfo(lcPwrctlKnFull) << "confirmFallback"
                           << "Port" << port << "follows the controller's assignments again";
    m_awaitingController[port - 1] = false;
}

bool KnPowerController::isAwaitingController(int port) const
{
    return _validPort(port) && m_awaitingController.at(port - 1);
}

std::optional<QString> KnPowerController::getConnectedKNC() const
{
    const QString identity = m_connection ? m_connection->controllerIdentity() : QString();
    if (m_fallbackActive || identity.isEmpty()) {
        qCDebug(lcPwrctlKnFull) << "getConnectedKNC"
                                << "None" << m_fallbackActive << identity;
        return std::nullopt;
    }
    qCDebug(lcPwrctlKnFull) << "getConnectedKNC" << identity;
    return identity;
}

Ampacity KnPowerController::_calculateCurrentAssignment(Outlet* outlet) const
{
    const Ampacity assigned = assignedCurrent(outlet->port()).value_or(0);
    const Ampacity stationLimit = std::min({m_current, m_currentMaxProfile, m_tempLimit});
    const Ampacity cap =
        std::min({assigned, Ampacity(outlet->maxAssignableCurrent()), stationLimit});
    if (m_outlets.size() < 2)
        return cap;

    Outlet* first = m_outlets.at(0);
    Outlet* second = m_outlets.at(1);
    Outlet* other = outlet == first ? second : outlet == second ? first : nullptr;
    if (!other || !first || !second || !_outletsSharePhase(first, second) ||
        !isCharging(other->chargeState()) || !isCharging(outlet->chargeState()))
        return cap;

    Ampacity otherDraw = 0;
    for (int phase = 1; phase <= 3; ++phase) {
        if (!outlet->canUsePhase(phase))
            continue;
        const double draw = other->current(phase);
        if (!std::isnan(draw))
            otherDraw = std::max(otherDraw, Ampacity(std::ceil(draw)));
    }
    Ampacity room = stationLimit - otherDraw;
    const Ampacity now = outlet->assignedCurrent();
    qint64 assignedSum = 0;
    for (const std::optional<Ampacity>& each : m_assignedCurrents)
        assignedSum += each.value_or(0);
    // Climb half the gap per pass while the site is over-subscribed.
    if (now < room && stationLimit < assignedSum)
        room -= (room - now) >> 1;
    const Ampacity floor = assigned > 0 ? outlet->minimumCurrent() : 0;
    return std::min(cap, std::max(floor, room));
}

void KnPowerController::_setCurrentAssignment(Outlet* outlet)
{
    const Ampacity c = _calculateCurrentAssignment(outlet);
    const int port = outlet->port();
    // The first one since the start goes out even when it matches: until then the outlet
    // daemon holds what the node's previous run gave it.
    const bool given = _validPort(port) && m_given.at(port - 1);
    if (c == outlet->assignedCurrent() && given)
        return;
    // Nor does anything go out before this run has an assignment of its own: a 0 then would say
    // nothing is known yet, and would suspend a vehicle the lease keeps charging.
    if (!given && !assignedCurrent(port))
        return;
    if (_validPort(port))
        m_given[port - 1] = true;

    if (c == 0) {
        qCDebug(lcPwrctlKnFull) << "_setCurrentAssignment"
                                << "Suspend charging port" << port;
        _suspendCharging(port);
    } else if (outlet->connectorType() == EvseManagerTypes::ConnectorType::Schuko) {
        qCDebug(lcPwrctlKnFull) << "_setCurrentAssignment"
                                << "Resume(Schuko):" << c << "port" << port;
        _resumeCharging(c, port);
    } else if (c < LowestCurrent || c > HighestCurrent) {
        qCCritical(lcPwrctlKnFull) << "_setCurrentAssignment"
                                   << "Out of range:" << c << "port" << port;
        _suspendCharging(port);
    } else {
        qCDebug(lcPwrctlKnFull) << "_setCurrentAssignment"
                                << "Resume:" << c << "port" << port;
        _resumeCharging(c, port);
    }
    if (m_outlets.size() == 2) {
        _logOutletStatus(QStringLiteral("Left"), m_outlets.at(0));
        _logOutletStatus(QStringLiteral("Right"), m_outlets.at(1));
    } else {
        _logOutletStatus(QStringLiteral("Single"), outlet);
    }
}

void KnPowerController::scheduleNow()
{
    _checkStall();
    if (m_fallbackActive) {
        for (std::optional<Ampacity>& each : m_assignedCurrents)
            each.reset();
        _assignFallbackCurrent();
    } else {
        for (Outlet* outlet : std::as_const(m_outlets)) {
            if (outlet)
                _setCurrentAssignment(outlet);
        }
    }
    _notifyStationcore();
}

void KnPowerController::setTempLimit(Ampacity limit)
{
    m_tempLimit = limit;
    for (Outlet* outlet : std::as_const(m_outlets)) {
        if (outlet && outlet->appliedCurrentLimit() > limit)
            _setCurrentAssignment(outlet);
    }
}

void KnPowerController::_assignFallbackCurrent()
{
    for (Outlet* outlet : std::as_const(m_outlets)) {
        if (!outlet)
            continue;
        const int port = outlet->port();
        Ampacity fallback = 0;
        if (isActive(outlet->chargeState())) {
            if (port != 1 && port != 2) {
                qCCritical(lcPwrctlKnFull) << "_assignFallbackCurrent"
                                           << "Unsupported outlet: " << port;
                return;
            }
            fallback = _fallbackWithin(outlet);
            const PhaseOutput output = fallbackOutputOf(port);
            qCInfo(lcPwrctlKnFull).noquote() << "_assignFallbackCurrent"
                                             << QStringLiteral("Fallback: %1: %2 A on %3")
                                                    .arg(port)
                                                    .arg(fallback)
                                                    .arg(phaseOutputToString(output));
            outlet->setPhaseOutput(output);
        }
        if (_validPort(port))
            m_assignedCurrents[port - 1] = fallback;
        _setCurrentAssignment(outlet);
    }
}

Ampacity KnPowerController::_fallbackCurrent(Outlet* outlet) const
{
    if (!isActive(outlet->chargeState()))
        return 0;
    return std::min(fallbackCurrentOf(outlet->port()), m_tempLimit);
}

qint64 KnPowerController::_offlineCountedAfterMs() const
{
    // The controller sends within a time-out of its last message, counts the node offline a
    // time-out, a report spacing and a margin after its last report (in whole seconds), and
    // gives the others less before it raises anything.
    const qint64 timeout = m_duzTimeoutTimer.interval();
    return 2 * timeout + KnTimings::NodeReportSpacing.count() + KnTimings::OfflineMargin.count() +
           1000 + KnTimings::IncreaseAfterDecrease.count();
}

Ampacity KnPowerController::_fallbackWithin(Outlet* outlet) const
{
    const Ampacity fallback = _fallbackCurrent(outlet);
    if (m_sinceHeard.elapsed() >= _offlineCountedAfterMs())
        return fallback;
    const int port = outlet->port();
    std::optional<Ampacity> counted = _validPort(port) ? m_lastAssigned.at(port - 1) : std::nullopt;
    // Nothing given in this run: what the outlet daemon holds, which the previous run had.
    if (!counted && outlet->appliedCurrentLimit() > 0)
        counted = Ampacity(outlet->appliedCurrentLimit());
    if (!counted || *counted >= fallback)
        return fallback;
    qCInfo(lcPwrctlKnFull) << "_fallbackWithin"
                           << "Port" << port << "falls back to" << *counted << "A in place of"
                           << fallback << "A until the controller has counted the node offline";
    return *counted;
}

void KnPowerController::_onOfflineCounted()
{
    if (!m_fallbackActive)
        return;
    // A coarse timer may fire a little early.
    const qint64 left = _offlineCountedAfterMs() - m_sinceHeard.elapsed();
    if (left > 0) {
        m_offlineCountedTimer.start(TimerInterval::clamped(left));
        return;
    }
    qCInfo(lcPwrctlKnFull) << "_onOfflineCounted"
                           << "The controller has counted the node offline: full fallback";
    _assignFallbackCurrent();
    _notifyStationcore();
}

void KnPowerController::_renewLeases()
{
    // The outlet daemon holds each assignment as long as the node would wait for the
    // controller; the stored fallback is what it falls to, as this node would.
    for (Outlet* outlet : std::as_const(m_outlets))
        _renewLease(outlet);
    m_sinceReport.start();
}

void KnPowerController::_renewLease(Outlet* outlet)
{
    if (!outlet)
        return;
    outlet->holdAssignment(std::chrono::milliseconds(m_duzTimeoutTimer.interval()),
                           fallbackCurrentOf(outlet->port()), fallbackOutputOf(outlet->port()));
}

void KnPowerController::_checkStall()
{
    if (!m_sinceReport.isValid())
        return;
    // Reports go out every notify interval; one more than a margin late with the time-out
    // nearly past, the controller may have counted the node offline.
    const qint64 notify = m_notifyTimer.interval();
    const qint64 margin = notify / 5;
    const qint64 silent = m_sinceReport.elapsed();
    if (silent <= std::max(qint64(m_duzTimeoutTimer.interval()) - margin, notify + margin))
        return;
    qCWarning(lcPwrctlKnFull) << "_checkStall"
                              << "The node did not run for" << silent / 1000
                              << "s; waiting for the controller to hear it again";
    // The fallback pass goes out before the renewal that ends it: the outlet daemon gives a
    // port whose lease lapsed its last assignment back with the renewal, and that must be the
    // fallback by then, not what the controller had given before the stall.
    m_sinceReport.start();
    _engageFallback();
    _renewLeases();
}

void KnPowerController::_notifyStationcore()
{
    _checkStall();
    _renewLeases();
    if (!m_connection)
        return;
    for (Outlet* outlet : std::as_const(m_outlets)) {
        // Not heard before its state is known: an outlet charging on from before the start
        // would count as idle, and its current be given elsewhere.
        if (!outlet || !outlet->stateKnown())
            continue;
        // Ahead of the state, so that a controller that hears the node hears what it holds.
        _publishHeld(outlet);
        m_connection->publishState(outlet);
        m_connection->publishMaxAllowedCurrent(
            outlet->port(), std::min(Ampacity(outlet->maxAssignableCurrent()), m_tempLimit));
        m_connection->publishEvUsesPhase(outlet);
        m_connection->publishConfiguration(outlet);
    }
}

void KnPowerController::_reportCurrents()
{
    if (!m_connection)
        return;
    for (Outlet* outlet : std::as_const(m_outlets)) {
        if (outlet && outlet->stateKnown())
            m_connection->publishCurrent(outlet);
    }
}

void KnPowerController::_outletCurrentChanged(int port)
{
    if (!m_connection)
        return;
    Outlet* outlet = _outlet(port);
    if (outlet && outlet->stateKnown())
        m_connection->publishCurrent(outlet);
}

void KnPowerController::_handleDuzTimeout()
{
    qCWarning(lcPwrctlKnFull) << "_handleDuzTimeout"
                              << "Communication to DUZ timed out. Fallback behavior will engage";
    _engageFallback();
}

void KnPowerController::_engageFallback()
{
    if (Outlet* first = _outlet(1))
        first->raiseAlarm(Alarms::AlarmType::KnClientLostConnection);
    // What the controller sent before it heard the node again may count on current that it
    // has given elsewhere meanwhile.
    m_awaitingController.fill(true);
    m_fallbackActive = true;
    scheduleNow();
    const qint64 left = _offlineCountedAfterMs() - m_sinceHeard.elapsed();
    if (left > 0)
        m_offlineCountedTimer.start(TimerInterval::clamped(left));
}

void KnPowerController::_restartDuzTimeout()
{
    m_sinceHeard.start();
    m_offlineCountedTimer.stop();
    if (m_fallbackActive) {
        if (Outlet* first = _outlet(1)) {
            first->clearAlarm(Alarms::AlarmType::KnClientLostConnection);
            qCInfo(lcPwrctlKnFull) << "_restartDuzTimeout"
                                   << "Communication to the DUZ restored. Disabling fallback mode";
        }
        m_fallbackActive = false;
        // The controller answers with the fallback settings once it has heard the node.
        if (m_connection)
            m_connection->requestResync();
    }
    m_duzTimeoutTimer.start();
}

void KnPowerController::_updateCommunicationTimeout(std::chrono::seconds timeout)
{
    if (timeout.count() < MinimumTimeoutSeconds) {
        qCWarning(lcPwrctlKnFull).nospace()
            << "_updateCommunicationTimeout The received communication timeout is too low ("
            << timeout.count() << ", minimum is " << MinimumTimeoutSeconds
            << "). The new timeout will not be applied.";
        return;
    }
    // A time-out beyond what a timer holds is clamped, never wrapped.
    m_duzTimeoutTimer.setInterval(TimerInterval::fromUnits(
        timeout.count(), SmartChargingTimings::current().nodeTimeoutSecond.count()));
    m_notifyTimer.start();
    m_duzTimeoutTimer.start();
}
