#pragma once

#include <QtGlobal>

#include <limits>

// Timer intervals that settings give in seconds or minutes. The product is taken in 64 bits and
// kept within what a Qt timer holds (about 24.8 days), so no setting can wrap it round.
namespace TimerInterval {
inline constexpr qint64 MaxMs = std::numeric_limits<int>::max();

// 0 for a count or unit of 0 or less.
inline int fromUnits(qint64 count, qint64 unitMs)
{
    if (count <= 0 || unitMs <= 0)
        return 0;
    if (count > MaxMs / unitMs)
        return int(MaxMs);
    return int(count * unitMs);
}

// A millisecond count, clamped to 0 .. MaxMs.
inline int clamped(qint64 ms)
{
    return int(qBound<qint64>(0, ms, MaxMs));
}
} // namespace TimerInterval
