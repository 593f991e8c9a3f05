/*
 * Steers a limit per phase in steps, using the meter's total as feedback. Each tick picks the
 * power limit in force, turns the distance to it into amperes, stores fresh readings and then
 * moves each phase's limit. Lowering acts at once, while raising waits for a hold time and goes up
 * by small steps, so that the loads can respond before the next raise. The readings must be stored
 * before the steps, because meterCurrent and the log work from them.
 */
#include "knmeasuredaggregatedload.h"

#include "configurationmanager.h"
#include "externallimit.h"
#include "knenergymeter.h"
#include "kntimings.h"
#include "logging.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdlib>

KnMeasuredAggregatedLoad::KnMeasuredAggregatedLoad(int rating, double powerLimit,
                                                   kirnet::energy_meter::EnergyMeter* meter,
                                                   bool checkMeterConnection, QObject* parent)
    : KnMeasuredFuse(rating, meter, parent)
    , m_powerLimit(powerLimit)
    , m_configuredPowerLimit(powerLimit)
    , m_checkMeterConnection(checkMeterConnection)
{
    qCDebug(lcKnFuseAggregated) << "KnMeasuredAggregatedLoad";
    _setAggregated(true);
    if (!std::isnan(powerLimit) && powerLimit > 0) {
        m_powerLimitActive = true;
        qCDebug(lcKnFuseAggregated) << "KnMeasuredAggregatedLoad"
                                    << "using power limit" << powerLimit << "W";
    }
    // Counts as a change on every phase, so the first raise also waits out the hold time.
    m_lastChange.fill(KnClock::steadyNow());
    // Five percent of the rating but at least 5 A: a rating of 63 gives 5, one of 250 gives 12.
    m_logThreshold = std::max(5, int(rating * 0.05));
    qCInfo(lcKnFuseAggregated) << "KnMeasuredAggregatedLoad"
                               << "current usage will be shown in log if it changes by"
                               << m_logThreshold << "A, or once per minute.";
    m_lastLogged = _readings();
    m_logTimer.start();
}

double KnMeasuredAggregatedLoad::meterCurrent(Phase phase) const
{
    // With 40 A metered and 25 A measured by the children, 15 A flow elsewhere. An unknown or
    // negative rest counts as 0, so it never adds room.
    const double rest = _readings().value(phase) - measuredCurrents().value(phase);
    return (std::isnan(rest) || rest <= 0) ? 0.0 : rest;
}

QString KnMeasuredAggregatedLoad::describe() const
{
    return QStringLiteral("KnMeasuredAggregatedLoad(%1, %2)")
        .arg(rating())
        .arg(QString::number(m_powerLimit, 'g', 6));
}

void KnMeasuredAggregatedLoad::_checkMeterConnection()
{
    // 0 or less is the default, "not set": the meter's own value time-out applies then.
    const ConfigurationManager* config = ConfigurationManager::instance();
    // The configured time-out goes before the meter's own; both are compared in seconds.
    qint64 timeout = config ? config->valueInt(Setting::MeterConnectionTimeout) : 0;
    if (timeout <= 0)
        timeout = meter() ? meter()->valueTimeout() : 0;
    const qint64 lastUpdate = meter() ? std::chrono::duration_cast<std::chrono::seconds>(
                                            meter()->lastUpdate().time_since_epoch())
                                            .count()
                                      : 0;
    // Either way round: a clock set back must not hide a silent meter.
    const qint64 silence = std::llabs(KnClock::wallNow().toSecsSinceEpoch() - lastUpdate);
    // No meter, or a last update at the epoch, counts as silent. With a time-out of 30 s, a
    // silence of 30 passes and 31 suspends; the next check that passes lifts it.
    if (!meter() || lastUpdate == 0 || silence > timeout)
        _addLimitOnAllPhases(KnLimitReason::SUSPENDED_EM_MISSING, 0);
    else
        _removeLimitOnAllPhases(KnLimitReason::SUSPENDED_EM_MISSING);
}

void KnMeasuredAggregatedLoad::updateLimit()
{
    if (ExternalLimit* source = externalLimit(); source && source->hasPowerLimit()) {
        m_powerLimit = source->powerLimit();
        m_powerFromSource = true;
        if (!m_powerLimitActive) {
            qCDebug(lcKnFuseAggregated) << "updateLimit"
                                        << "using power limit:" << m_powerLimit << "W";
            m_powerLimitActive = true;
        }
    } else if (m_powerFromSource) {
        // The source's power limit is gone (a lease that lapsed): the tree's own applies again.
        m_powerFromSource = false;
        m_powerLimit = m_configuredPowerLimit;
        m_powerLimitActive = !std::isnan(m_powerLimit) && m_powerLimit > 0;
        qCDebug(lcKnFuseAggregated) << "updateLimit"
                                    << "external power limit gone, using" << m_powerLimit << "W";
    }

    // Amperes per phase over or under the power limit; at most one is above 0. At 2070 W over,
    // excess is 3; at 100 W over the division gives 0, so it is set to 1 and still lowers. An
    // unreadable power leaves both at 0, which under an active power limit keeps the limit from
    // being raised.
    int excess = 0;
    int headroom = 0;
    if (m_powerLimitActive) {
        m_power = meter() ? meter()->power() : std::nan("");
        if (!std::isnan(m_power) && m_power > m_powerLimit)
            excess = std::max(1, int((m_power - m_powerLimit) / PhaseVoltage / PhaseCount));
        else if (!std::isnan(m_power) && m_power < m_powerLimit)
            headroom = int((m_powerLimit - m_power) / PhaseVoltage / PhaseCount);
    }

    if (m_checkMeterConnection)
        _checkMeterConnection();

    for (Phase phase : allPhases())
        _storeReading(phase, _readMeter(phase));

    // The gap between the two keeps the limit from swinging: at a rating of 63 A without a power
    // limit, readings of 59 to 61 change nothing.
    const int upper = rating() - 2;
    const int lower = rating() - 4;
    const KnClock::TimePoint now = KnClock::steadyNow();
    for (Phase phase : allPhases()) {
        KnClock::TimePoint& lastChange = m_lastChange[phaseIndex(phase)];
        // The steps build on the limit set in the last tick; the first tick starts from the
        // rating.
        int controlled = heldLimit(phase, KnLimitReason::LIMIT_CONTROLLED).value_or(rating());
        const int reading = truncatedAmps(_readings().value(phase));
        const auto sinceChange =
            std::chrono::duration_cast<std::chrono::seconds>(now - lastChange).count();
        // Lowering comes first and is never delayed: a phase over the rating or the power over
        // its limit is answered in the tick that finds it.
        if (reading > upper || excess > 0) {
            // At a rating of 63 A, a reading of 66 takes 5 A off a held 40, giving 35. If the
            // power asks for more, the larger step is taken.
            int step = reading - upper;
            if (m_powerLimitActive)
                step = std::max(step, excess);
            controlled -= step;
            lastChange = now;
        } else if (((reading < lower && excess == 0) || headroom > 0) &&
                   std::llabs(sinceChange) > KnTimings::RaiseHold.count()) {
            // A reading of 50 at a rating of 63 A would allow 9 A more, but MaxRaiseStep turns a
            // held 40 into 45, and a smaller power headroom cuts the step further.
            int step = lower - reading;
            if (m_powerLimitActive)
                step = std::min(step, headroom);
            controlled += std::min(step, MaxRaiseStep);
            lastChange = now;
        }
        // The controlled limit may not exceed what other loads leave: 15 A of them at a rating of
        // 63 cap it at 48.
        const int cap = std::min(rating() - truncatedAmps(meterCurrent(phase)), upper);
        _addLimit(phase, KnLimitReason::LIMIT_CONTROLLED, std::max(0, std::min(controlled, cap)));
        _applyExternalLimit(phase);
    }
    _logTotalDraw();
}

void KnMeasuredAggregatedLoad::_logTotalDraw()
{
    // A NaN change fails the comparison, so it does not trigger a line and only the interval does.
    const double change = (_readings() - m_lastLogged).maxAbs();
    if (m_logTimer.elapsedMs() <= KnTimings::TotalDrawLogInterval.count() &&
        !(change > m_logThreshold))
        return;
    m_logTimer.start();
    m_lastLogged = _readings();
    qCDebug(lcKnFuseAggregated) << "_logTotalDraw"
                                << "current" << _readings().toString();
    if (m_powerLimitActive)
        qCDebug(lcKnFuseAggregated) << "_logTotalDraw"
                                    << "power" << m_power << "(limit:" << m_powerLimit << ")";
}
