/*
 * On a timer, samples the site's draw and the outlets' own draw per phase, and runs a state
 * machine per phase that decides how much current charging may use. Overdraw lowers the allowance,
 * and heavy or lasting overdraw empties it for a number of passes. Without a main meter reading,
 * half the fuse is allowed. The state handlers call one another, so a phase can change state and
 * get its new allowance in the same pass. needSchedule tells the outside that an allowance has
 * moved; availableCurrentPerPhase() then gives the values.
 */
#include "knhomepowercontroller.h"

#include "chargestate.h"
#include "knclock.h"
#include "knenergymeter.h"
#include "logging.h"
#include "outlet.h"
#include "smartchargingtimings.h"
#include "timerinterval.h"

#include <algorithm>
#include <cmath>

namespace {
// Passes a phase stays shut down: about two minutes.
constexpr int ShutdownPasses = 120;
// A change of the allowance smaller than this is not announced.
constexpr double PublishStep = 0.5;
// An announced allowance stands at least this long, s.
constexpr std::int64_t PublishHoldSeconds = 6;
constexpr std::int64_t LogIntervalSeconds = 60;

QString general(double value)
{
    return QString::number(value, 'g', 6);
}
} // namespace

QString phaseStateToString(KnHomePowerController::PhaseState state)
{
    using State = KnHomePowerController::PhaseState;
    switch (state) {
    case State::Normal:
        return QStringLiteral("Normal");
    case State::OverCurrent:
        return QStringLiteral("OverCurrent");
    case State::CoolDown:
        return QStringLiteral("CoolDown");
    case State::OverCurrentShutdown:
        return QStringLiteral("OverCurrentShutdown");
    case State::MainMeterFailure:
        return QStringLiteral("MainMeterFailure");
    }
    return QStringLiteral("Unknown state");
}

void KnHomePowerController::SampleWindow::reset()
{
    // The old samples are zeroed as well, so that readings from before a gap cannot enter a later
    // average.
    m_invalid = true;
    m_index = 0;
    m_values = {0.0, 0.0, 0.0};
}

void KnHomePowerController::SampleWindow::add(double sample)
{
    // One missing reading invalidates the whole window, not just its slot.
    if (std::isnan(sample)) {
        reset();
        return;
    }
    m_invalid = false;
    m_values[size_t(m_index)] = sample;
    m_index = (m_index + 1) % 3;
}

std::optional<double> KnHomePowerController::SampleWindow::average() const
{
    if (m_invalid)
        return std::nullopt;
    // The sum is divided by three even while slots still hold zero: a steady 30 A reads as 10, 20
    // and then 30 A over the first three samples.
    return (m_values[0] + m_values[1] + m_values[2]) / 3.0;
}

KnHomePowerController::KnHomePowerController(
    int current, QList<Outlet*> outlets,
    std::unique_ptr<kirnet::energy_meter::EnergyMeter> mainMeter, StationAlarms alarms,
    QObject* parent)
    : SimplePowerController(current, std::move(outlets), parent)
    , m_mainMeter(std::move(mainMeter))
    , m_alarms(std::move(alarms))
    , m_fuseCurrent(current)
    , m_lastLogTime(KnClock::steadySeconds() - LogIntervalSeconds - 1)
    , m_margin20(0.2 * m_fuseCurrent)
    , m_margin10(0.1 * m_fuseCurrent)
    , m_margin5(0.05 * m_fuseCurrent)
{
    // The hold time counts from construction, so an allowance is first announced
    // PublishHoldSeconds later.
    const std::int64_t now = KnClock::steadySeconds();
    for (PhaseData& data : m_phases)
        data.lastPublish = now;
    qCDebug(lcPwrctlKnHome) << "KnHomePowerController"
                            << "Total load should be kept below: " << m_fuseCurrent << "A";
    connect(&m_updateTimer, &QTimer::timeout, this, &KnHomePowerController::_updateLimit);
    m_updateTimer.start(TimerInterval::clamped(SmartChargingTimings::current().homePass.count()));
    // The first pass runs at once, so the phases have been evaluated before the timer first fires.
    _updateLimit();
}

KnHomePowerController::~KnHomePowerController() = default;

KnHomePowerController::PhaseState KnHomePowerController::phaseState(Phase phase) const
{
    return isRealPhase(phase) ? m_phases[size_t(phaseIndex(phase))].state : PhaseState::Normal;
}

QMap<int, Ampacity> KnHomePowerController::availableCurrentPerPhase()
{
    QMap<int, Ampacity> result;
    for (Phase phase : allPhases()) {
        const std::optional<double> available = _data(phase).available;
        // Rounded down so that the whole amperes never exceed the allowance: 15.9 A becomes 15. A
        // phase that is shut down has no value and reports 0.
        result.insert(int(phase), available ? Ampacity(std::floor(*available)) : 0);
    }
    return result;
}

double KnHomePowerController::_ownDraw(Phase phase) const
{
    double draw = 0.0;
    for (Outlet* outlet : m_outlets) {
        if (!outlet || !outlet->usesPhase(int(phase)))
            continue;
        const double current = outlet->current(int(phase));
        // A missing reading of an outlet that is not charging adds nothing.
        if (!std::isnan(current))
            draw += current;
        else if (isCharging(outlet->chargeState()))
            // The outlet's reading is missing while it charges: assume what it was given.
            draw += outlet->appliedCurrentLimit();
    }
    return draw;
}

bool KnHomePowerController::_evChargesOnPhase(Phase phase) const
{
    return std::any_of(m_outlets.begin(), m_outlets.end(), [phase](Outlet* outlet) {
        return outlet && outlet->usesPhase(int(phase)) && isCharging(outlet->chargeState());
    });
}

void KnHomePowerController::_updateLimit()
{
    // The windows of all phases and the minimum currents are updated before a state is handled,
    // because the handlers below read both.
    for (Phase phase : allPhases()) {
        PhaseData& data = _data(phase);
        // Without a main meter the sample is NaN, which empties the window and leads the phase
        // into MainMeterFailure.
        data.siteDraw.add(m_mainMeter ? m_mainMeter->current(phase) : std::nan(""));
        data.evDraw.add(_ownDraw(phase));
    }

    m_minCurrentSum = 0.0;
    for (Outlet* outlet : m_outlets) {
        if (outlet && isCharging(outlet->chargeState())) {
            // With several outlets charging, this keeps the minimum of the last one in the list,
            // while the sum covers them all: two outlets at 6 A give 6 and 12. When none charges,
            // the sum is 0 and the single value stays from before.
            m_minCurrentOne = outlet->minimumCurrent();
            m_minCurrentSum += m_minCurrentOne;
        }
    }

    for (Phase phase : allPhases()) {
        switch (_data(phase).state) {
        case PhaseState::Normal:
            _handleNormalState(phase);
            break;
        // Both states share a handler, which chooses between them by whether the site is overdrawn
        // in this pass.
        case PhaseState::OverCurrent:
        case PhaseState::CoolDown:
            _handleOvercurrentState(phase);
            break;
        case PhaseState::OverCurrentShutdown:
            _handleOvercurrentShutdownState(phase);
            break;
        case PhaseState::MainMeterFailure:
            _handleMeterReadError(phase);
            break;
        }
        // Runs after the handlers so that the minimum and the upper caps apply whichever of them
        // set the allowance.
        _setEventualOvercurrentLimit(phase);
    }

    _logTotalDraw();

    const std::int64_t now = KnClock::steadySeconds();
    bool changed = false;
    for (PhaseData& data : m_phases) {
        const double value = data.available.value_or(0.0);
        // The comparison is with the last announced value, not with the last pass, so slow drift
        // adds up: after 10 A, 10.4 is held back but 10.6 counts as a change.
        if (std::abs(value - data.published) <= PublishStep)
            continue;
        // A shutdown is announced at once; other changes wait for the last one to stand.
        if (data.available && now - data.lastPublish < PublishHoldSeconds)
            continue;
        data.published = value;
        data.lastPublish = now;
        changed = true;
    }
    // One signal covers all phases that changed in this pass.
    if (changed)
        Q_EMIT needSchedule();
}

void KnHomePowerController::_resetPhase(Phase phase)
{
    if (m_alarms.clear)
        m_alarms.clear(Alarms::AlarmType::KnHomeOvercurrentShutdown);
    PhaseData& data = _data(phase);
    // The allowance is left alone: a phase leaving its shutdown stays without one for the rest of
    // this pass and gets a new one in the next.
    data.state = PhaseState::Normal;
    data.shutdownTicks = 0;
    data.overdrawCount = 0;
    data.overdraw5Count = 0;
    data.overdraw10Count = 0;
}

double KnHomePowerController::_leftByHouse(Phase phase)
{
    PhaseData& data = _data(phase);
    // The house load is the site's draw less the outlets' share. With a 25 A fuse, 20 A at the
    // meter and 12 A of charging, the house takes 8 A and 17 A are left. A negative difference
    // counts as no house load.
    const double site = data.siteDraw.average().value_or(0.0);
    const double houseLoad = site - data.evDraw.average().value_or(0.0);
    return houseLoad < 0 ? m_fuseCurrent : m_fuseCurrent - houseLoad;
}

void KnHomePowerController::_handleNormalState(Phase phase)
{
    PhaseData& data = _data(phase);
    // The state differs only when another handler has led back here; the counters must then start
    // again from zero.
    if (data.state != PhaseState::Normal) {
        qCDebug(lcPwrctlKnHome) << "_handleNormalState"
                                << "Entering Normal state. Previous state:"
                                << phaseStateToString(data.state);
        _resetPhase(phase);
    }
    const std::optional<double> site = data.siteDraw.average();
    if (!site) {
        _handleMeterReadError(phase);
        return;
    }
    // Overdraw is handled in the same pass, not in the next one.
    if (*site > m_fuseCurrent) {
        _handleOvercurrentState(phase);
        return;
    }
    // While a vehicle charges, its own draw must not reduce its allowance: with a 25 A fuse and 20
    // A at the meter, subtracting the total would leave only 5 A.
    data.available = _evChargesOnPhase(phase) ? _leftByHouse(phase) : m_fuseCurrent - *site;
}

void KnHomePowerController::_handleOvercurrentState(Phase phase)
{
    PhaseData& data = _data(phase);
    const std::optional<double> site = data.siteDraw.average();
    if (!site) {
        _handleMeterReadError(phase);
        return;
    }
    const double overdraw = *site - m_fuseCurrent;
    _increaseOvercurrentMarginCounters(phase, overdraw);
    _decreaseOvercurrentMarginCounters(phase, overdraw);

    // The phase returns to Normal only when the counters have run down too: after three passes of
    // slight overdraw it takes three passes without any.
    if (data.overdrawCount == 0 && data.overdraw5Count == 0 && data.overdraw10Count == 0 &&
        overdraw <= 0) {
        _handleNormalState(phase);
        return;
    }

    if (overdraw > 0) {
        qCDebug(lcPwrctlKnHome) << "_handleOvercurrentState"
                                << "Phase:" << int(phase) << ", overdrawn with:" << overdraw << "A";
        // If the outlets' draw is unknown, the fuse is lowered by the overdraw: 28 A on a 25 A
        // fuse allows 22 A.
        data.available = data.evDraw.isValid() ? _calculateNextOverCurrentSetting(phase)
                                               : std::optional<double>(m_fuseCurrent - overdraw);
        data.shutdownTicks = 0;
        data.state = PhaseState::OverCurrent;
    } else {
        // The normal rule applies again here, while the counters are still running down.
        data.available = _leftByHouse(phase);
        data.state = PhaseState::CoolDown;
    }

    // An empty allowance is the sign to shut the phase down. The state set above is not yet
    // OverCurrentShutdown, so the call below raises the alarm and starts the count.
    if (!data.available)
        _handleOvercurrentShutdownState(phase);
}

void KnHomePowerController::_increaseOvercurrentMarginCounters(Phase phase, double overdraw)
{
    if (overdraw <= 0)
        return;
    PhaseData& data = _data(phase);
    // One pass can count in several counters. On a 25 A fuse the margins are 1.25, 2.5 and 5 A, so
    // an overdraw of 3 A raises all three counters without a warning.
    ++data.overdrawCount;
    if (overdraw > m_margin5)
        ++data.overdraw5Count;
    if (overdraw > m_margin10)
        ++data.overdraw10Count;
    if (overdraw > m_margin20)
        qCWarning(lcPwrctlKnHome) << "_increaseOvercurrentMarginCounters"
                                  << "Overdraw is higher than 20% :" << overdraw;
}

void KnHomePowerController::_decreaseOvercurrentMarginCounters(Phase phase, double overdraw)
{
    PhaseData& data = _data(phase);
    const auto decrease = [](int& counter) {
        if (counter > 0)
            --counter;
    };
    // A counter runs down while the overdraw is at or below its own margin. With a 25 A fuse, 1 A
    // lowers the 5% and 10% counters while the plain one still rises; 2 A lowers only the 10%
    // counter.
    if (overdraw <= 0) {
        decrease(data.overdrawCount);
        decrease(data.overdraw5Count);
        decrease(data.overdraw10Count);
    } else if (overdraw <= m_margin5) {
        decrease(data.overdraw10Count);
        decrease(data.overdraw5Count);
    } else if (overdraw <= m_margin10) {
        decrease(data.overdraw10Count);
    }
}

std::optional<double> KnHomePowerController::_calculateNextOverCurrentSetting(Phase phase)
{
    PhaseData& data = _data(phase);
    const double ev = data.evDraw.average().value_or(0.0);
    const double site = data.siteDraw.average().value_or(0.0);
    // A meter that reports less often gets more passes before the phase is shut down.
    const int interval = m_mainMeter ? m_mainMeter->interval() : 1;
    // With an interval of 1, the phase shuts down when the counters reach 11 for more than 10%,
    // 100 for more than 5%, or 1000 for overdraw of any size.
    if (data.overdraw10Count > interval + 9 || data.overdraw5Count > 99 ||
        data.overdrawCount > 999) {
        qCDebug(lcPwrctlKnHome) << "_calculateNextOverCurrentSetting"
                                << ": Phase shutdown" << int(phase)
                                << "overcurrent time limit reached. Counters :"
                                << data.overdraw10Count << data.overdraw5Count
                                << data.overdrawCount;
        return std::nullopt;
    }
    // The outlets give up exactly what is overdrawn: with 16 A of charging and 28 A on a 25 A
    // fuse, 13 A remain.
    const double next = ev - (site - m_fuseCurrent);
    if (next >= m_minCurrentOne)
        return next;
    // A small shortfall is bridged by the minimum current. With a minimum of 6 A on a 25 A fuse, a
    // result of 3 A is raised to 6 A and the counters go on, while -2 A is 8 A short, more than
    // the 5 A margin, and empties the allowance.
    if (m_minCurrentOne - next > m_margin20)
        return std::nullopt;
    return m_minCurrentOne;
}

void KnHomePowerController::_setEventualOvercurrentLimit(Phase phase)
{
    PhaseData& data = _data(phase);
    // An empty allowance must stay empty to keep the phase shut down, and the fallback for a
    // failed meter is not adjusted.
    if (!data.available || data.state == PhaseState::MainMeterFailure)
        return;
    double value = *data.available;
    // Less than the combined minimum would not serve all charging outlets, so it is normally
    // raised to that sum: 8 A becomes 12 A for two outlets at 6 A.
    if (m_minCurrentSum > value) {
        const bool longOverload =
            data.overdrawCount > 500 || data.overdraw5Count > 50 || data.overdraw10Count > 5;
        // After a longer overload the sum is no longer granted. In the same example 8 A stays, and
        // 4 A would be raised to 6 A, enough for a single outlet. With only one outlet charging,
        // both minimums are equal and the other branch applies.
        if (m_minCurrentOne < m_minCurrentSum && longOverload) {
            value = std::max(value, m_minCurrentOne);
            qCDebug(lcPwrctlKnHome) << "_setEventualOvercurrentLimit" << int(phase)
                                    << "Only allow one outlet to charge by setting limit:" << value;
        } else {
            value = m_minCurrentSum;
        }
    }
    // The caps come last, so that raising to a minimum cannot lift the allowance above the fuse or
    // the profile's maximum.
    value = std::min(value, m_fuseCurrent);
    value = std::min(value, double(currentMaxProfile()));
    data.available = value > 0 ? value : 0.0;
}

void KnHomePowerController::_handleOvercurrentShutdownState(Phase phase)
{
    PhaseData& data = _data(phase);
    // This block runs only on entry, so the alarm is raised once per shutdown and not on each
    // pass.
    if (data.state != PhaseState::OverCurrentShutdown) {
        const double overdraw = data.siteDraw.average().value_or(0.0) - m_fuseCurrent;
        if (m_alarms.raise)
            m_alarms.raise(Alarms::AlarmType::KnHomeOvercurrentShutdown,
                           QStringLiteral("Overdrawn: ") + general(overdraw) +
                               QStringLiteral("A ") + phaseToString(phase));
        qCDebug(lcPwrctlKnHome) << "_handleOvercurrentShutdownState"
                                << "Starting OvercurrentShutdown mode on phase:" << int(phase);
        data.shutdownTicks = 0;
        data.state = PhaseState::OverCurrentShutdown;
    }
    // The entry pass counts too, so the phase is released on pass 120. The meter is not consulted
    // before that.
    if (++data.shutdownTicks >= ShutdownPasses)
        _resetPhase(phase);
}

void KnHomePowerController::_handleMeterReadError(Phase phase)
{
    PhaseData& data = _data(phase);
    if (data.state != PhaseState::MainMeterFailure) {
        qCDebug(lcPwrctlKnHome) << "_handleMeterReadError"
                                << "Entering MainMeterFailure state. Previous state:"
                                << phaseStateToString(data.state);
        data.state = PhaseState::MainMeterFailure;
    }
    // The reading is back, so the phase is evaluated in this same pass. _handleNormalState() sees
    // the old state and resets the counters, and it does not return here because a valid window
    // has an average.
    if (data.siteDraw.isValid()) {
        _handleNormalState(phase);
        return;
    }
    // On a 25 A fuse this is 12.5 A, which availableCurrentPerPhase() reports as 12.
    data.available = 0.5 * m_fuseCurrent;
    if (*data.available != data.published)
        qCDebug(lcPwrctlKnHome) << "_handleMeterReadError"
                                << "Data read error. Phase " << int(phase) << " set to "
                                << *data.available;
}

void KnHomePowerController::_logTotalDraw()
{
    const std::int64_t now = KnClock::steadySeconds();
    bool moved = false;
    // The comparison is with the draw last logged, so a slow drift is noticed once it exceeds 0.5
    // A in total.
    for (const PhaseData& data : m_phases)
        moved =
            moved || std::abs(data.siteDraw.average().value_or(0.0) - data.lastLoggedDraw) > 0.5;
    if (now - m_lastLogTime <= LogIntervalSeconds && !moved)
        return;

    QStringList draws;
    QStringList available;
    for (const PhaseData& data : m_phases) {
        const std::optional<double> site = data.siteDraw.average();
        draws << (site ? general(*site) : QStringLiteral("-"));
        // This is what the fuse has left above the measured draw, not the allowance given to the
        // outlets.
        available << general(m_fuseCurrent - site.value_or(0.0));
    }
    qCDebug(lcPwrctlKnHome).noquote() << "_logTotalDraw"
                                      << "totalDraw:" << draws.join(QLatin1Char(' '))
                                      << "available:" << available.join(QLatin1Char(' '));
    qCDebug(lcPwrctlKnHome).noquote()
        << "_logTotalDraw"
        << "Current state L1:" << phaseStateToString(m_phases[0].state)
        << "L2:" << phaseStateToString(m_phases[1].state)
        << "L3:" << phaseStateToString(m_phases[2].state);
    m_lastLogTime = now;
    for (PhaseData& data : m_phases)
        data.lastLoggedDraw = data.siteDraw.average().value_or(0.0);
}
