/*
 * Holds the station-wide limits and one scheduler per port, and lets a subclass pass current on to
 * the outlets. A changed temperature limit, or ScheduleUpdated from a registered scheduler, leads
 * to scheduleNow, which the subclass implements. Its results reach a port through _resumeCharging
 * and _suspendCharging, which look up that port's scheduler on each call.
 */
#include "localpowercontroller.h"

#include "chargestate.h"
#include "ischeduler.h"
#include "logging.h"
#include "outlet.h"

LocalPowerController::LocalPowerController(int current, QList<Outlet*> outlets, QObject* parent)
    : QObject(parent)
    , m_current(current)
    , m_outlets(std::move(outlets))
{}

LocalPowerController::~LocalPowerController() = default;

void LocalPowerController::setTempLimit(Ampacity limit)
{
    // A repeated report of the same limit ends here and starts no new pass.
    if (limit == m_tempLimit)
        return;
    qCInfo(lcPwrctl) << "setTempLimit"
                     << "Setting temperature based limit to" << limit;
    m_tempLimit = limit;
    scheduleNow();
}

// Only stored: unlike setTempLimit this starts no pass, so the value counts from the next
// scheduleNow.
void LocalPowerController::setCurrentMaxProfile(Ampacity limit)
{
    m_currentMaxProfile = limit;
}

void LocalPowerController::addScheduler(std::shared_ptr<IScheduler> scheduler, int port)
{
    qCInfo(lcPwrctl) << "addScheduler" << port << "adding schedule";
    // Connected before the move below, which empties the pointer. A null scheduler is stored too,
    // and scheduler() then answers as for a port without an entry.
    if (scheduler)
        connect(scheduler.get(), &IScheduler::ScheduleUpdated, this,
                &LocalPowerController::scheduleNow);
    m_schedulers[port] = std::move(scheduler);
}

void LocalPowerController::removeScheduler(int port)
{
    qCInfo(lcPwrctl) << "removeScheduler" << port << "removing schedule";
    // With the last owner the scheduler goes, and suspends its outlet.
    m_schedulers[port].reset();
}

IScheduler* LocalPowerController::scheduler(int port) const
{
    // Looked up with find, since operator[] would add an empty entry for an unknown port.
    const auto found = m_schedulers.find(port);
    return found == m_schedulers.end() ? nullptr : found->second.get();
}

void LocalPowerController::_resumeCharging(Ampacity current, int port)
{
    IScheduler* active = scheduler(port);
    if (!active) {
        qCCritical(lcPwrctl) << "_resumeCharging"
                             << "No active scheduler when trying to set current out!";
        return;
    }
    qCDebug(lcPwrctl) << "_resumeCharging" << port << "resuming schedule";
    active->setCurrentOut(current);
}

void LocalPowerController::_suspendCharging(int port)
{
    IScheduler* active = scheduler(port);
    if (!active)
        return;
    qCDebug(lcPwrctl) << "_suspendCharging" << port << "pausing schedule";
    active->suspend();
}

void LocalPowerController::_logOutletStatus(const QString& label, Outlet* outlet)
{
    if (!outlet)
        return;
    qCInfo(lcPwrctl).noquote() << "_logOutletStatus" << label
                               << "PWM:" << outlet->appliedCurrentLimit()
                               << "Type:" << (outlet->isThreePhase() ? "3P" : "1P")
                               << "Draw:" << outlet->current(1) << outlet->current(2)
                               << outlet->current(3) << "Export:" << outlet->currentExport(1)
                               << outlet->currentExport(2) << outlet->currentExport(3)
                               << "State:" << toChargeStateString(outlet->chargeState());
}

bool LocalPowerController::_outletsSharePhase(Outlet* a, Outlet* b)
{
    // Two separate tests: a phase both outlets use and a phase both can use. They need not be the
    // same phase.
    bool used = false;
    bool usable = false;
    for (int phase = 1; phase <= 3; ++phase) {
        used = used || (a->usesPhase(phase) && b->usesPhase(phase));
        usable = usable || (a->canUsePhase(phase) && b->canUsePhase(phase));
    }
    return used && usable;
}
