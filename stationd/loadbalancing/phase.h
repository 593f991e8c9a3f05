#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>

// A phase of the three-phase supply; values outside L1..L3 carry no current anywhere.
enum class Phase : int {
    None = 0,
    L1 = 1,
    L2 = 2,
    L3 = 3,
};

QString phaseToString(Phase phase);
// L1, L2, L3: every per-phase loop of the tree walks them in this order.
const QList<Phase>& allPhases();
inline bool isRealPhase(Phase phase)
{
    return phase == Phase::L1 || phase == Phase::L2 || phase == Phase::L3;
}
inline int phaseIndex(Phase phase)
{
    return int(phase) - 1;
}

// A measured current as whole amperes, truncated toward zero; NaN (unknown) is 0, and a value
// no real current reaches is held at a million amperes either way.
int truncatedAmps(double current);

// One current per phase (A, NaN when unknown) with the monotonic moment it was taken. Sums and
// differences never hold NaN and are as old as their oldest input.
class PhaseCurrents {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    PhaseCurrents();
    PhaseCurrents(double l1, double l2, double l3);

    double value(Phase phase) const;
    // Throws std::invalid_argument for a phase outside L1..L3; leaves the time stamp alone.
    double& operator[](Phase phase);
    const double& operator[](Phase phase) const;
    // Stores nothing for a phase outside L1..L3 but refreshes the time stamp in every case.
    void set(Phase phase, double value);
    void touch();

    TimePoint timestamp() const { return m_timestamp; }
    std::int64_t ageMs() const;
    bool isYoungerThan(std::int64_t milliseconds) const;

    PhaseCurrents& operator+=(const PhaseCurrents& other);
    PhaseCurrents& operator-=(const PhaseCurrents& other);
    friend PhaseCurrents operator+(PhaseCurrents left, const PhaseCurrents& right)
    {
        return left += right;
    }
    friend PhaseCurrents operator-(PhaseCurrents left, const PhaseCurrents& right)
    {
        return left -= right;
    }

    // NaN when no value lies above -1000.
    double max() const;
    // NaN when every value is NaN.
    double maxAbs() const;
    // "16.0,0.0,10.0"
    QString toString() const;

private:
    double m_values[3];
    TimePoint m_timestamp;
};
