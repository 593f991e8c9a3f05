/*
 * Turns the outlet's set of limits into the current it is assigned, and learns from the meter
 * which phases the vehicle draws on. suspend, assign, pause, resume and a change in the meter's
 * fault state alter a limit and then call apply, which takes the lowest limit, holds back raises
 * that follow a change too closely, and switches charging on or off. setProfileLimit only records
 * its limit, while changed user settings and changed phase use ask for a new schedule. The last
 * applied value and the time of the last change are kept between calls of apply.
 */
#include "currentassigner.h"

#include "chargesession.h"
#include "energymeter.h"
#include "outletcontext.h"
#include "outletlimits.h"
#include "outletsettings.h"
#include "outlettimings.h"
#include "timerinterval.h"

#include <QLoggingCategory>

#include <cmath>

namespace {
// A phase current up to this counts as no draw.
constexpr double PhaseDrawAmps = 0.1;
} // namespace

QString CurrentAssigner::phaseName(int phase)
{
    switch (phase) {
    case 0:
        return QStringLiteral("NC");
    case 1:
        return QStringLiteral("L1");
    case 2:
        return QStringLiteral("L2");
    case 3:
        return QStringLiteral("L3");
    }
    return QStringLiteral("N/A");
}

// A port other than 1 takes the user settings of outlet 2.
CurrentAssigner::CurrentAssigner(OutletContext& outlet, int port, QObject* parent)
    : QObject(parent)
    , m_outlet(outlet)
    , m_userMaxSetting(port == 1 ? Setting::Outlet1UserMaxAssignment
                                 : Setting::Outlet2UserMaxAssignment)
    , m_userMinSetting(port == 1 ? Setting::Outlet1UserMinAssignment
                                 : Setting::Outlet2UserMinAssignment)
{
    m_delayTimer.setInterval(OutletTimings::current().assignmentDelay);
    m_delayTimer.setSingleShot(true);
    connect(&m_delayTimer, &QTimer::timeout, this, &CurrentAssigner::apply);
}

// Only a change of the value is spaced out; the same value goes out again at once.
void CurrentAssigner::apply()
{
    const QLoggingCategory& category = m_outlet.logCategory();
    const int amps = m_outlet.lowestLimit();
    // A lowering never waits: what the outlet gives up may be offered elsewhere already.
    const bool lowering = amps < m_applied;
    // Else the pending timeout applies the limit then in force.
    if (m_delayTimer.isActive()) {
        if (!lowering)
            return;
        // The lowering takes the place of the raise that was waiting.
        m_delayTimer.stop();
    }
    if (amps != m_applied) {
        const qint64 delayMs = OutletTimings::current().assignmentDelay.count();
        // If the delay were 5000 ms and the last change 2000 ms ago, a raise from 10 to 16 would
        // wait the remaining 3000 ms, while a cut to 6 would go out at once. The first change has
        // no earlier one to wait for.
        if (!lowering && m_assignmentElapsed.isValid() && m_assignmentElapsed.elapsed() < delayMs) {
            qCDebug(category) << "_setNextCurrentLimit"
                              << "Current assignment delay in effect - not changing assignment now";
            m_delayTimer.start(TimerInterval::clamped(delayMs - m_assignmentElapsed.elapsed()));
            return;
        }
        // Lowerings restart this clock too, so a raise soon after a cut has to wait.
        m_assignmentElapsed.start();
    }
    // On failure m_applied keeps the old value, so the next call still sees a difference, and
    // neither the charging state nor the central system is told of a current that was not
    // assigned.
    if (!m_outlet.assignCurrent(amps))
        return;
    m_applied = amps;
    if (m_outlet.chargeSession().isValid()) {
        if (amps != 0) {
            qCInfo(category) << "_setNextCurrentLimit"
                             << "Resuming port: current limit" << amps;
            m_outlet.setCharging(true);
        } else {
            qCInfo(category) << "_setNextCurrentLimit"
                             << "Suspending port: current limit" << amps;
            // The energy is brought up to date before charging is switched off.
            m_outlet.updateSessionEnergy();
            m_outlet.setCharging(false);
        }
    } else {
        qCInfo(category) << "_setNextCurrentLimit"
                         << "setting limit" << amps;
    }
    m_outlet.sendStatusNotification();
}

void CurrentAssigner::suspend()
{
    // The zero goes in before the assignment comes out, and assign likewise sets its limit before
    // lifting the suspension, so at no step are both missing.
    m_outlet.setLimit(SUSPENDED, 0);
    m_outlet.removeLimit(LIMIT_ASSIGNMENT);
    apply();
}

void CurrentAssigner::assign(int amps)
{
    m_outlet.setLimit(LIMIT_ASSIGNMENT, amps);
    m_outlet.removeLimit(SUSPENDED);
    apply();
}

void CurrentAssigner::pause()
{
    // A limit of its own, which assign does not lift: after pause, assign(16) still leaves the
    // outlet at 0, and resume then lets the 16 count, unless another limit is lower.
    m_outlet.setLimit(SUSPENDED_MANUAL, 0);
    apply();
}

void CurrentAssigner::resume()
{
    m_outlet.removeLimit(SUSPENDED_MANUAL);
    apply();
}

void CurrentAssigner::setProfileLimit(int amps)
{
    if (amps != m_outlet.limitOf(LIMIT_PROFILE))
        m_outlet.setLimit(LIMIT_PROFILE, amps);
}

void CurrentAssigner::suspendOnMeterFault(bool faulty)
{
    if (!m_outlet.settings().value(Setting::PauseOnFaultyEnergyMeter).toBool())
        return;
    // Only a change of the fault state goes on to apply, which would send a status notification
    // even for an unchanged current.
    const bool suspended = m_outlet.hasLimit(SUSPENDED_ENERGYMETERFAULT);
    if (faulty && !suspended) {
        m_outlet.setLimit(SUSPENDED_ENERGYMETERFAULT, 0);
        apply();
    } else if (!faulty && suspended) {
        m_outlet.removeLimit(SUSPENDED_ENERGYMETERFAULT);
        apply();
    }
}

void CurrentAssigner::handleSettingUpdated(Setting::Type setting, const SettingValue& value)
{
    if (setting == m_userMaxSetting.type()) {
        // A setting without a number means no user maximum, so the limit is removed and not set to
        // 0.
        if (const std::optional<int> amps = value.toOptionalInt())
            m_outlet.setLimit(LIMIT_USER_MAX, *amps);
        else
            m_outlet.removeLimit(LIMIT_USER_MAX);
        m_outlet.requestSchedule();
    } else if (setting == m_userMinSetting.type()) {
        // The minimum is not one of the limits; minimumCurrent reads it from the settings when
        // asked, so a new schedule is enough.
        m_outlet.requestSchedule();
    }
}

int CurrentAssigner::minimumCurrent()
{
    const bool allPhases = usesPhase(1) && usesPhase(2) && usesPhase(3);
    return OutletLimits::minimumCurrent(
        m_outlet.connectorType(), m_outlet.limitOf(LIMIT_FUSE),
        m_outlet.settings().value(Setting::ZeReady).toBool(), allPhases,
        m_outlet.settings().value(m_userMinSetting).toOptionalInt());
}

void CurrentAssigner::setPhaseOrders(const QList<int>& meter, const QList<int>& connection)
{
    m_meterPhaseOrder = meter;
    m_connectionPhaseOrder = connection;
}

bool CurrentAssigner::usesPhase(int phase) const
{
    return m_meterPhaseOrder.contains(phase);
}

bool CurrentAssigner::canUsePhase(int phase) const
{
    // The wiring decides first, then what the vehicle was seen to use. With draw on phase 1 alone,
    // 2 and 3 are refused; with all three false, or nothing recorded, any wired phase is allowed.
    if (!usesPhase(phase))
        return false;
    if (m_phaseUsable.value(phase, false))
        return true;
    // A vehicle seen drawing on no phase at all may use any.
    return !m_phaseUsable.values().contains(true);
}

void CurrentAssigner::resetPhaseUsage()
{
    m_phaseUsable = {{1, true}, {2, true}, {3, true}};
    // Cleared as well, so that a stale meter again leaves all phases usable until a new change is
    // seen.
    m_phaseUsageChanged = false;
}

void CurrentAssigner::checkPhasesCurrentDraw()
{
    // Phase use is judged only with three phases, no 0 in the meter's order and a vehicle that is
    // actively charging; otherwise the last result stands.
    if (!m_outlet.isThreePhase() || m_meterPhaseOrder.contains(0) ||
        m_outlet.chargeState() != EvseManagerTypes::ChargeState::ActiveCharging)
        return;
    // The draw is left to settle after charging starts, or a vehicle still ramping up would seem
    // to skip phases.
    if (std::chrono::steady_clock::now() - m_outlet.chargeStateSince() <
        OutletTimings::current().phaseDrawSettle)
        return;

    // Kept to compare with at the end, so that a schedule is requested once for all phases and
    // only for a real difference.
    const QMap<int, bool> old = m_phaseUsable;
    for (int phase : std::as_const(m_meterPhaseOrder)) {
        const double amps = m_outlet.meter().current(phase);
        // A stale meter says nothing about the phases, unless a change was seen already.
        if (std::isnan(amps) && !m_phaseUsageChanged) {
            m_phaseUsable = {{1, true}, {2, true}, {3, true}};
            break;
        }
        // NaN compares false, so once a change has been seen, a phase without a fresh reading
        // counts as not drawing. Otherwise 0.05 A is no draw and 6 A is.
        const bool draws = amps > PhaseDrawAmps;
        if (m_phaseUsable.value(phase) != draws) {
            m_phaseUsageChanged = true;
            m_phaseUsable[phase] = draws;
        }
    }
    if (m_phaseUsable == old)
        return;

    m_outlet.requestSchedule();
    const QLoggingCategory& category = m_outlet.logCategory();
    for (int phase = 1; phase <= 3; ++phase) {
        const bool now = m_phaseUsable.value(phase);
        if (now == old.value(phase))
            continue;
        // The first phase of the connection order is the primary one. With an empty order value(0)
        // gives 0, which none of the phases 1 to 3 equals.
        if (now)
            qCInfo(category) << "_checkPhasesCurrentDraw"
                             << "EV draws current on phase" << phaseName(phase);
        else if (phase == m_connectionPhaseOrder.value(0))
            qCInfo(category) << "_checkPhasesCurrentDraw"
                             << "EV does not draw current on primary phase" << phaseName(phase);
        else
            qCInfo(category) << "_checkPhasesCurrentDraw"
                             << "EV does not draw current on phase" << phaseName(phase);
    }
}
