#include "simplepowercontroller.h"

#include "chargestate.h"
#include "logging.h"
#include "outlet.h"
#include "smartchargingtimings.h"
#include "timerinterval.h"

#include <QTimer>

#include <algorithm>

namespace {
constexpr double MeasurementMargin = 2.0;
constexpr qint64 SettledSeconds = 30;

bool active(Outlet* outlet)
{
    return isActive(outlet->chargeState());
}
} // namespace

SimplePowerController::SimplePowerController(int current, QList<Outlet*> outlets, QObject* parent)
    : LocalPowerController(current, std::move(outlets), parent)
    , m_overAllocated(m_outlets.size(), false)
    , m_timer(new QTimer(this))
{
    connect(this, &SimplePowerController::needSchedule, this, &SimplePowerController::_scheduler,
            Qt::QueuedConnection);
    connect(m_timer, &QTimer::timeout, this, &SimplePowerController::_scheduler);
    m_timer->start(TimerInterval::clamped(SmartChargingTimings::current().powerPass.count()));
}

QMap<int, Ampacity> SimplePowerController::availableCurrentPerPhase()
{
    return {{1, m_currentMaxProfile}, {2, m_currentMaxProfile}, {3, m_currentMaxProfile}};
}

void SimplePowerController::scheduleNow()
{
    qCDebug(lcPwrctlSimple) << "scheduleNow"
                            << "scheduled now!";
    _scheduler();
}

void SimplePowerController::_scheduler()
{
    switch (m_outlets.size()) {
    case 0:
        qCDebug(lcPwrctlSimple) << "_scheduler"
                                << "No outlets. NOOP";
        return;
    case 1:
        _scheduleSingleOutlet(m_outlets.at(0));
        _logOutletStatus(QStringLiteral("Single"), m_outlets.at(0));
        return;
    case 2:
        _scheduleTwoOutlets(m_outlets.at(0), m_outlets.at(1));
        _logOutletStatus(QStringLiteral("Left"), m_outlets.at(0));
        _logOutletStatus(QStringLiteral("Right"), m_outlets.at(1));
        return;
    default:
        qCCritical(lcPwrctlSimple) << "_scheduler"
                                   << "Too many outlets configured!";
    }
}

bool* SimplePowerController::_overAllocated(Outlet* outlet)
{
    const int index = outlet->port() - 1;
    if (index < 0 || index >= m_overAllocated.size()) {
        qCCritical(lcPwrctlSimple) << "_overAllocated"
                                   << "Port outside the station's outlets:" << outlet->port();
        return nullptr;
    }
    return &m_overAllocated[index];
}

void SimplePowerController::_scheduleSingleOutlet(Outlet* outlet)
{
    const QMap<int, Ampacity> perPhase = availableCurrentPerPhase();
    Ampacity phaseLimit = NoLimitAmpacity;
    for (int phase = 1; phase <= 3; ++phase) {
        if (outlet->canUsePhase(phase))
            phaseLimit = std::min(phaseLimit, perPhase.value(phase, 0));
    }
    const Ampacity limit =
        std::min({m_current, m_tempLimit, Ampacity(outlet->maxAssignableCurrent()), phaseLimit});
    if (limit < outlet->minimumCurrent() || !active(outlet)) {
        _applyMinimumCurrentRule(outlet, limit);
        return;
    }
    if (limit == NoLimitAmpacity) {
        qCCritical(lcPwrctlSimple) << "_scheduleSingleOutlet"
                                   << "PWM. No scheduling took place. Suspending... Verify "
                                      "configuration";
        _suspendCharging(outlet->port());
        return;
    }
    if (bool* flag = _overAllocated(outlet))
        *flag = false;
    _resumeCharging(limit, outlet->port());
}

void SimplePowerController::_applyMinimumCurrentRule(Outlet* outlet, Ampacity limit)
{
    bool* flag = _overAllocated(outlet);
    if (!flag)
        return;
    if (*flag && outlet->lastTransitionEvseReadyToCharging()) {
        _suspendCharging(outlet->port());
        return;
    }
    if (isEvseReady(outlet->chargeState()) && limit < outlet->minimumCurrent()) {
        // Offered so the vehicle can start; the next pass suspends it if it still does not fit.
        *flag = true;
        _resumeCharging(outlet->minimumCurrent(), outlet->port());
        return;
    }
    *flag = false;
    _suspendCharging(outlet->port());
}

void SimplePowerController::_scheduleTwoOutlets(Outlet* left, Outlet* right)
{
    const bool leftActive = active(left);
    const bool rightActive = active(right);
    if (!leftActive && !rightActive) {
        _suspendCharging(left->port());
        _suspendCharging(right->port());
        return;
    }
    if (leftActive != rightActive) {
        Outlet* idle = leftActive ? right : left;
        _suspendCharging(idle->port());
        _scheduleSingleOutlet(leftActive ? left : right);
        return;
    }
    if (!_outletsSharePhase(left, right)) {
        _scheduleSingleOutlet(left);
        _scheduleSingleOutlet(right);
        return;
    }
    const int ownLeft = left->maxAssignableCurrent();
    const int ownRight = right->maxAssignableCurrent();
    if (ownLeft < left->minimumCurrent()) {
        if (ownLeft != 0)
            qCWarning(lcPwrctlSimple) << "_scheduleTwoOutlets"
                                      << "Default current limit is below the minimum required by "
                                         "the left outlet. Not scheduling";
        _suspendCharging(left->port());
        _scheduleSingleOutlet(right);
        return;
    }
    if (ownRight < right->minimumCurrent()) {
        if (ownRight != 0)
            qCWarning(lcPwrctlSimple) << "_scheduleTwoOutlets"
                                      << "Default current limit is below the minimum required by "
                                         "the right outlet. Not scheduling";
        _suspendCharging(right->port());
        _scheduleSingleOutlet(left);
        return;
    }
    const bool leftReady = isEvseReady(left->chargeState());
    const bool rightReady = isEvseReady(right->chargeState());
    if (leftReady && rightReady) {
        _scheduleTwoReadyOutlets(left, right);
    } else if (leftReady) {
        _resumeCharging(left->minimumCurrent(), left->port());
        _scheduleSingleOutlet(right);
    } else if (rightReady) {
        _resumeCharging(right->minimumCurrent(), right->port());
        _scheduleSingleOutlet(left);
    } else {
        _scheduleTwoActiveOutlets(left, right);
    }
}

Ampacity SimplePowerController::_availableForBoth(Outlet* left, Outlet* right)
{
    const QMap<int, Ampacity> perPhase = availableCurrentPerPhase();
    Ampacity available = std::min(m_current, m_tempLimit);
    for (int phase = 1; phase <= 3; ++phase) {
        if (left->usesPhase(phase) || right->usesPhase(phase))
            available = std::min(available, perPhase.value(phase, 0));
    }
    return available;
}

void SimplePowerController::_scheduleTwoReadyOutlets(Outlet* left, Outlet* right)
{
    const Ampacity available = _availableForBoth(left, right);
    for (Outlet* outlet : {left, right}) {
        if (available < outlet->minimumCurrent())
            _suspendCharging(outlet->port());
        else
            _resumeCharging(std::min(available, Ampacity(outlet->maxAssignableCurrent())),
                            outlet->port());
    }
}

void SimplePowerController::_scheduleTwoActiveOutlets(Outlet* left, Outlet* right)
{
    const Ampacity a = left->minimumCurrent();
    const Ampacity b = right->minimumCurrent();
    const Ampacity ownLeft = left->maxAssignableCurrent();
    const Ampacity ownRight = right->maxAssignableCurrent();
    const Ampacity available = _availableForBoth(left, right);
    Ampacity rest = available == NoLimitAmpacity ? std::min(a, b) : available;
    Ampacity x1 = 0;
    Ampacity x2 = 0;
    const bool leftCharging = isCharging(left->chargeState());
    const bool rightCharging = isCharging(right->chargeState());

    // Minimums first, charging outlets before the others.
    if (leftCharging && rest >= a) {
        x1 = a;
        rest -= a;
    }
    if (rightCharging && rest >= b) {
        x2 = b;
        rest -= b;
    }
    if (active(left) && x1 == 0 && rest >= a) {
        x1 = a;
        rest -= a;
    }
    if (active(right) && x2 == 0 && rest >= b) {
        x2 = b;
        rest -= b;
    }

    if (leftCharging || rightCharging) {
        if ((leftCharging && rightCharging) || isEvReady(left->chargeState()) ||
            isEvReady(right->chargeState())) {
            const Ampacity half = rest / 2;
            const bool settled = left->secondsSinceCurrentChange() > SettledSeconds &&
                                 right->secondsSinceCurrentChange() > SettledSeconds;
            // An outlet drawing less than given is lowered to its draw plus a margin, never
            // below its minimum, and the difference goes back to the rest.
            auto reduceToDraw = [&](Ampacity& x, Ampacity minimum, std::optional<double> measured) {
                if (!settled || !measured || !(x > *measured + MeasurementMargin))
                    return;
                Ampacity excess = 0;
                if (minimum > *measured + MeasurementMargin) {
                    excess = x - minimum;
                    x = minimum;
                } else {
                    excess = Ampacity(x - (*measured + MeasurementMargin));
                    x -= excess;
                }
                rest += excess;
            };
            if (x1 < ownLeft) {
                const Ampacity t = x1 + std::min(ownLeft - x1, half);
                if (t >= a) {
                    rest -= t - x1;
                    x1 = t;
                }
            }
            reduceToDraw(x1, a, left->currentImport());
            if (x2 < ownRight) {
                const Ampacity t = x2 + std::min(ownRight - x2, rest);
                if (t >= b) {
                    rest -= t - x2;
                    x2 = t;
                }
            }
            reduceToDraw(x2, b, right->currentImport());
            if (x1 < ownLeft && rest != 0) {
                const Ampacity t = x1 + std::min(rest, ownLeft - x1);
                if (t >= a)
                    x1 = t;
            }
        } else if (leftCharging) {
            x1 = Ampacity(std::min<qint64>(qint64(x1) + rest, ownLeft));
        } else {
            x2 = Ampacity(std::min<qint64>(qint64(x2) + rest, ownRight));
        }
    }

    const Ampacity y1 = std::min(m_tempLimit, x1);
    const Ampacity y2 = std::min(m_tempLimit, x2);
    if (qint64(available) < qint64(y1) + y2)
        qCCritical(lcPwrctlSimple) << "_scheduleTwoActiveOutlets"
                                   << "Over allocation!";
    _applyShare(left, y1);
    _applyShare(right, y2);
}

void SimplePowerController::_applyShare(Outlet* outlet, Ampacity current)
{
    bool* flag = _overAllocated(outlet);
    if (!flag)
        return;
    if (current != 0) {
        *flag = false;
        _resumeCharging(current, outlet->port());
        return;
    }
    if (!(*flag && outlet->lastTransitionEvseReadyToCharging()))
        *flag = false;
    _suspendCharging(outlet->port());
}
