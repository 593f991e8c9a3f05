/*
 * Stores one current for each of the three phases together with a steady-clock time stamp, and
 * does the arithmetic on them. An unknown current is NaN: sums and differences count it as 0, the
 * two maxima skip it. value() and set() tolerate a phase without a slot, while the index operators
 * throw. A combined result takes the older stamp, so ageMs() on a total tells the age of its
 * stalest part.
 */
#include "phase.h"

#include "knclock.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {
// Below any real current; a maximum that stays here found no usable value.
constexpr double Sentinel = -1000.0;
} // namespace

int truncatedAmps(double current)
{
    constexpr double Bound = 1e6;
    // std::clamp passes NaN through and casting it to int is undefined, so it is caught first. The
    // bound keeps the cast in range: -6.9 gives -6, 3e9 gives 1000000.
    if (std::isnan(current))
        return 0;
    return int(std::trunc(std::clamp(current, -Bound, Bound)));
}

QString phaseToString(Phase phase)
{
    switch (phase) {
    case Phase::None:
        return QStringLiteral("NC");
    case Phase::L1:
        return QStringLiteral("L1");
    case Phase::L2:
        return QStringLiteral("L2");
    case Phase::L3:
        return QStringLiteral("L3");
    }
    // Reached by a number cast to Phase that matches no enumerator.
    return QStringLiteral("N/A");
}

const QList<Phase>& allPhases()
{
    static const QList<Phase> phases{Phase::L1, Phase::L2, Phase::L3};
    return phases;
}

PhaseCurrents::PhaseCurrents()
    : PhaseCurrents(0.0, 0.0, 0.0)
{}

PhaseCurrents::PhaseCurrents(double l1, double l2, double l3)
    : m_values{l1, l2, l3}
    , m_timestamp(KnClock::steadyNow())
{}

double PhaseCurrents::value(Phase phase) const
{
    return isRealPhase(phase) ? m_values[phaseIndex(phase)] : 0.0;
}

double& PhaseCurrents::operator[](Phase phase)
{
    // phaseIndex(Phase::None) is -1, which would reach in front of the array.
    if (!isRealPhase(phase))
        throw std::invalid_argument("Invalid phase provided!");
    return m_values[phaseIndex(phase)];
}

const double& PhaseCurrents::operator[](Phase phase) const
{
    if (!isRealPhase(phase))
        throw std::invalid_argument("Invalid phase provided!");
    return m_values[phaseIndex(phase)];
}

void PhaseCurrents::set(Phase phase, double value)
{
    if (isRealPhase(phase))
        m_values[phaseIndex(phase)] = value;
    touch();
}

void PhaseCurrents::touch()
{
    m_timestamp = KnClock::steadyNow();
}

std::int64_t PhaseCurrents::ageMs() const
{
    const auto age =
        std::chrono::duration_cast<std::chrono::nanoseconds>(KnClock::steadyNow() - m_timestamp);
    return age.count() / 1000000;
}

bool PhaseCurrents::isYoungerThan(std::int64_t milliseconds) const
{
    // Strict, on whole milliseconds: 999.9 ms counts as 999 and passes a limit of 1000, 1000 ms
    // does not.
    return ageMs() < milliseconds;
}

PhaseCurrents& PhaseCurrents::operator+=(const PhaseCurrents& other)
{
    for (int i = 0; i < 3; ++i) {
        // The left side's NaN is cleared even when the right side is unknown too: {NaN, 5, NaN}
        // plus {3, NaN, NaN} gives {3, 5, 0}.
        if (std::isnan(m_values[i]))
            m_values[i] = 0.0;
        if (!std::isnan(other.m_values[i]))
            m_values[i] += other.m_values[i];
    }
    if (other.m_timestamp < m_timestamp)
        m_timestamp = other.m_timestamp;
    return *this;
}

PhaseCurrents& PhaseCurrents::operator-=(const PhaseCurrents& other)
{
    for (int i = 0; i < 3; ++i) {
        if (std::isnan(m_values[i]))
            m_values[i] = 0.0;
        if (!std::isnan(other.m_values[i]))
            m_values[i] -= other.m_values[i];
    }
    if (other.m_timestamp < m_timestamp)
        m_timestamp = other.m_timestamp;
    return *this;
}

double PhaseCurrents::max() const
{
    double best = Sentinel;
    for (double value : m_values) {
        if (!std::isnan(value) && value > best)
            best = value;
    }
    // The exact comparison holds, as best is either the untouched sentinel or strictly above it.
    return best == Sentinel ? std::nan("") : best;
}

double PhaseCurrents::maxAbs() const
{
    // Magnitudes start at 0, so one known value beats the sentinel: {-20, 16, NaN} gives 20, where
    // max() gives 16.
    double best = Sentinel;
    for (double value : m_values) {
        if (!std::isnan(value) && std::fabs(value) > best)
            best = std::fabs(value);
    }
    return best == Sentinel ? std::nan("") : best;
}

QString PhaseCurrents::toString() const
{
    return QStringLiteral("%1,%2,%3")
        .arg(m_values[0], 0, 'f', 1)
        .arg(m_values[1], 0, 'f', 1)
        .arg(m_values[2], 0, 'f', 1);
}
