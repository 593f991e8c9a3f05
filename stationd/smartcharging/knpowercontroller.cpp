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
} // namespace

KnPowerController::KnPowerController(int current, QList<Outlet*> outlets, QObject* parent,
                                     KnDuzConnection* connection)
    : LocalPowerController(current, std::move(outlets), parent)
    , m_connection(connection)
    , m_assignedCurrents(m_outlets.size())
{
    installedController() = this;
    if (m_connection)
        m_connection->setParent(this);
    const SmartChargingTimings& timings = SmartChargingTimings::current();

    connect(&m_duzTimeoutTimer, &QTimer::timeout, this, &KnPowerController::_handleDuzTimeout);
    m_duzTimeoutTimer.setSingleShot(true);
    m_duzTimeoutTimer.start(ms(timings.nodeFallback));
    qCDebug(lcPwrctlKnFull).noquote()
        << "KnPowerController"
        << QStringLiteral("Fallback in: %1S").arg(m_duzTimeoutTimer.remainingTime() / 1000);
    if (m_connection) {
        connect(m_connection, &KnDuzConnection::newCommunicationTimeoutReceived, this,
                &KnPowerController::_updateCommunicationTimeout);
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
    Outlet* outlet = _outlet(port);
    if (!outlet)
        return;
    if (_validPort(port))
        m_assignedCurrents[port - 1] = current;
    _setCurrentAssignment(outlet);
}

void KnPowerController::assignPhaseOutput(int port, PhaseOutput output)
{
    qCInfo(lcPwrctlKnFull).noquote() << "assignPhaseOutput" << port << phaseOutputToString(output);
    if (Outlet* outlet = _outlet(port))
        outlet->setPhaseOutput(output);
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
    if (c == outlet->assignedCurrent())
        return;
    const int port = outlet->port();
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
            const Setting currentSetting =
                port == 1 ? Setting::Outlet1FallbackCurrent : Setting::Outlet2FallbackCurrent;
            const Setting outputSetting =
                port == 1 ? Setting::Outlet1FallbackOutput : Setting::Outlet2FallbackOutput;
            fallback = std::min(Ampacity(stationSetting(currentSetting).toInt()), m_tempLimit);
            const auto output = PhaseOutput(stationSetting(outputSetting).toInt());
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

void KnPowerController::_notifyStationcore()
{
    if (!m_connection)
        return;
    for (Outlet* outlet : std::as_const(m_outlets)) {
        if (!outlet)
            continue;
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
        if (outlet)
            m_connection->publishCurrent(outlet);
    }
}

void KnPowerController::_outletCurrentChanged(int port)
{
    if (!m_connection)
        return;
    if (Outlet* outlet = _outlet(port))
        m_connection->publishCurrent(outlet);
}

void KnPowerController::_handleDuzTimeout()
{
    if (Outlet* first = _outlet(1))
        first->raiseAlarm(Alarms::AlarmType::KnClientLostConnection);
    qCWarning(lcPwrctlKnFull) << "_handleDuzTimeout"
                              << "Communication to DUZ timed out. Fallback behavior will engage";
    m_fallbackActive = true;
    scheduleNow();
}

void KnPowerController::_restartDuzTimeout()
{
    if (m_fallbackActive) {
        if (Outlet* first = _outlet(1)) {
            first->clearAlarm(Alarms::AlarmType::KnClientLostConnection);
            qCInfo(lcPwrctlKnFull) << "_restartDuzTimeout"
                                   << "Communication to the DUZ restored. Disabling fallback mode";
        }
        m_fallbackActive = false;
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
