/*
 * Keeps a lease for each port that the controller has leased and lowers the outlet when the lease
 * runs out. renew() starts a timer; its time-out or lapseAll() leads to _lapse(), which applies
 * the fallback, and the next renew() gives back the recorded request. Callers pass an assignment
 * through admitted() and then record the uncapped value with noteRequest(). Each change of state
 * ends in _updateAlarm(), which keeps one alarm for all ports.
 */
#include "assignmentlease.h"

#include "alarmtypes.h"
#include "chargecontroller.h"
#include "outletlogging.h"

#include <algorithm>

namespace {
constexpr int MaxCurrent = 0xFFFF;
// 24 hours are 86,400,000 ms, which fits the int that the timer is started with.
constexpr std::chrono::milliseconds LongestTimeout = std::chrono::hours(24);
} // namespace

AssignmentLease::AssignmentLease(const QList<ChargeController*>& controllers, QObject* parent)
    : QObject(parent)
    , m_controllers(controllers)
{}

AssignmentLease::~AssignmentLease() = default;

ChargeController* AssignmentLease::_controller(int port) const
{
    for (ChargeController* controller : m_controllers) {
        if (controller->port() == port)
            return controller;
    }
    return nullptr;
}

bool AssignmentLease::renew(int port, std::chrono::milliseconds timeout, int fallbackCurrent,
                            int fallbackOutput)
{
    // Checked before m_leases[port], which would create an entry. A refused renewal so leaves an
    // existing lease and its running timer as they are.
    if (!_controller(port) || timeout.count() <= 0 || timeout > LongestTimeout ||
        fallbackCurrent < 0 || fallbackCurrent > MaxCurrent || fallbackOutput < 0 ||
        fallbackOutput > MaxFallbackOutput)
        return false;
    Lease& lease = m_leases[port];
    // Entries are created only here and never erased, so each one has a timer; _lapse() and
    // releaseAll() rely on that and use it unchecked.
    if (!lease.timer) {
        lease.timer = std::make_unique<ClockTimer>();
        lease.timer->setSingleShot(true);
        connect(lease.timer.get(), &ClockTimer::timeout, this, [this, port] {
            qCWarning(lcOutlet) << "AssignmentLease"
                                << "No renewal from the station controller for port" << port;
            _lapse(port, m_leases[port]);
            _updateAlarm();
        });
    }
    const bool wasLapsed = lease.state == State::Lapsed;
    lease.state = State::Held;
    lease.fallbackCurrent = fallbackCurrent;
    lease.fallbackOutput = fallbackOutput;
    lease.timer->start(int(timeout.count()));
    // With a request of 32 A and a fallback of 10 A, the lapse lowered the outlet to 10 A and this
    // renewal assigns 32 A again. After lapseAll() there is no request left, and the outlet waits
    // for the next assignment.
    if (wasLapsed && lease.requested) {
        qCInfo(lcOutlet) << "AssignmentLease"
                         << "Station controller heard again; port" << port
                         << "gets back its assignment of" << *lease.requested << "A";
        if (ChargeController* controller = _controller(port))
            controller->assignCurrent(*lease.requested);
    } else if (wasLapsed) {
        qCInfo(lcOutlet) << "AssignmentLease"
                         << "Station controller heard again; port" << port
                         << "follows its next assignment";
    }
    _updateAlarm();
    return true;
}

void AssignmentLease::lapseAll()
{
    // Comes first so that a renewal by the next controller can't bring back what the lost one had
    // asked for.
    forgetRequests();
    for (auto& [port, lease] : m_leases) {
        if (lease.state == State::Held) {
            qCWarning(lcOutlet) << "AssignmentLease"
                                << "Station controller gone; port" << port;
            _lapse(port, lease);
        }
    }
    _updateAlarm();
}

void AssignmentLease::releaseAll()
{
    // Outlets keep their present current and phase output; only the cap is gone. The entries stay,
    // with their stopped timers, for a later renew().
    for (auto& [port, lease] : m_leases) {
        lease.state = State::None;
        lease.requested.reset();
        lease.timer->stop();
    }
    _updateAlarm();
}

void AssignmentLease::_lapse(int port, Lease& lease)
{
    // Needed when lapseAll() leads here, as the timer is still running then and would let the
    // lease lapse a second time.
    lease.timer->stop();
    lease.state = State::Lapsed;
    ChargeController* controller = _controller(port);
    if (!controller)
        return;
    // Only lowered: an outlet given less than its fallback keeps what it had.
    const int now = int(controller->availableCurrent().value_or(0));
    // With a fallback of 10 A, an outlet at 32 A goes to 10 A and one at 6 A stays at 6 A. An
    // outlet without a known current counts as 0.
    const int lowered = std::min(now, lease.fallbackCurrent);
    qCWarning(lcOutlet).nospace() << "AssignmentLease Port " << port << " falls back to " << lowered
                                  << " A on phase output " << lease.fallbackOutput << " (was "
                                  << now << " A)";
    controller->setPhaseOutput(lease.fallbackOutput);
    controller->assignCurrent(lowered);
}

void AssignmentLease::_updateAlarm()
{
    bool lapsed = false;
    for (const auto& [port, lease] : m_leases)
        lapsed = lapsed || lease.state == State::Lapsed;
    // The alarm changes only with the first lapsed lease and the last one restored, not with each
    // port.
    if (lapsed == m_alarmRaised)
        return;
    m_alarmRaised = lapsed;
    // Outlet 1 carries the station's alarm of a lost controller.
    ChargeController* first = _controller(1);
    if (!first)
        return;
    if (lapsed)
        first->alarmStatus().raise(Alarms::AlarmType::KnClientLostConnection);
    else
        first->alarmStatus().clear(Alarms::AlarmType::KnClientLostConnection);
}

AssignmentLease::State AssignmentLease::state(int port) const
{
    const auto it = m_leases.find(port);
    return it == m_leases.end() ? State::None : it->second.state;
}

double AssignmentLease::admitted(int port, double amperes) const
{
    const auto it = m_leases.find(port);
    if (it == m_leases.end() || it->second.state != State::Lapsed)
        return amperes;
    // With a fallback of 10 A, 32 becomes 10 and 6 stays 6. A negative value passes unchanged, so
    // the controller still gets to judge it.
    return std::min(amperes, double(it->second.fallbackCurrent));
}

void AssignmentLease::noteRequest(int port, double amperes)
{
    // Uses find(), since an entry made here would have no timer. Requests on a port without a
    // lease are dropped.
    const auto it = m_leases.find(port);
    if (it != m_leases.end() && it->second.state != State::None)
        it->second.requested = amperes;
}

void AssignmentLease::forgetRequests()
{
    for (auto& [port, lease] : m_leases)
        lease.requested.reset();
}
