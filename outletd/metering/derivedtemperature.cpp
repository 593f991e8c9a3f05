/*
 * Steps a thermal model on a timer: each step takes over the usable temperatures and currents,
 * then moves the estimate by the heat gained less the heat lost. The last good inputs are kept
 * between steps, so a failed reading does not interrupt the model.
 */
#include "derivedtemperature.h"

#include "clocktimer.h"
#include "energymeter.h"

#include <QDebug>

#include <atomic>
#include <cmath>

namespace {

constexpr int Phases = 3;

// Read once, when an instance starts its timer; a later setTimerPeriod() does not reach instances
// already running.
std::atomic<int> timerPeriodMs{DerivedTemperature::Interval * 1000};

} // namespace

DerivedTemperature::DerivedTemperature(const std::string& name, const Parameters& parameters,
                                       const QList<ITemperature*>& sources,
                                       const QList<EnergyMeter*>& probes,
                                       const QList<AssignedCurrent>& assignedCurrents,
                                       QObject* parent)
    : QObject(parent)
    , m_log(name + ".temperature")
    , m_estimate(parameters.initialEstimate)
    , m_heating(parameters.heatingCoefficient)
    , m_cooling(parameters.coolingCoefficient)
    , m_currents(probes.size(), 0.0)
    , m_sourceTemperatures(sources.size(), parameters.initialEstimate)
    , m_sources(sources)
    , m_probes(probes)
    , m_assignedCurrents(assignedCurrents)
    , m_timer(new ClockTimer(this))
{
    qCInfo(m_log) << "DerivedTemperature"
                  << "Number of temperature probes:" << m_sources.size();
    qCInfo(m_log) << "DerivedTemperature"
                  << "Number of current probes:" << m_probes.size();
    // _update() indexes both lists with the same i, so unequal lengths must not get as far as the
    // timer. The estimate then stays at its initial value.
    if (m_probes.size() != m_assignedCurrents.size()) {
        qCCritical(m_log) << "DerivedTemperature"
                          << "size of I_probes:" << m_probes.size()
                          << "and chargeController:" << m_assignedCurrents.size()
                          << "need to match";
        return;
    }
    // _update() takes the first source temperature without a check and relies on this test.
    if (m_probes.isEmpty() || m_sources.isEmpty()) {
        qCCritical(m_log) << "DerivedTemperature"
                          << "Not enough probes, estimate will not be updated!";
        return;
    }
    qCInfo(m_log) << "DerivedTemperature"
                  << "Temperature estimator instantiated, starting estimations";
    connect(m_timer, &ClockTimer::timeout, this, &DerivedTemperature::_update);
    m_timer->start(timerPeriodMs);
}

void DerivedTemperature::setTimerPeriod(int milliseconds)
{
    timerPeriodMs = milliseconds;
}

void DerivedTemperature::_update()
{
    for (qsizetype k = 0; k < m_sources.size(); ++k) {
        const double measured = m_sources.at(k)->temperature();
        // NaN leaves the previous value standing, at first the initial estimate.
        if (!std::isnan(measured))
            m_sourceTemperatures[k] = measured;
    }
    for (qsizetype i = 0; i < m_probes.size(); ++i) {
        double current = m_probes.at(i)->maxPhaseCurrent();
        // Without a fresh reading the outlet draws, at most, what it was assigned.
        if (m_probes.at(i)->status() != EvseManagerTypes::EnergyMeterStatus::OK)
            current = quint16(m_assignedCurrents.at(i)());
        // A probe's current counts as 0 until its first usable value.
        if (!std::isnan(current))
            m_currents[i] = current;
    }

    double hottest = m_sourceTemperatures.first();
    for (const double source : m_sourceTemperatures)
        hottest = std::max(hottest, source);
    // Sum of squared currents over three phases, each taken at the largest phase current: 10 A
    // gives 10 * 10 * 3 = 300.
    double heat = 0.0;
    for (const double current : m_currents)
        heat += current * current * Phases;

    if (std::isnan(hottest) || std::isnan(heat)) {
        qCDebug(m_log) << "Measurands are NaN, not updating estimate.";
        return;
    }
    // With heat 300, heating 0.001, cooling 0.01 and both temperatures at 30, one step adds 5 *
    // (0.3 - 0) = 1.5. The estimate settles where gain equals loss, here at 30 + 0.3 / 0.01 = 60.
    m_estimate += Interval * (heat * m_heating - (m_estimate - hottest) * m_cooling);
}
