#pragma once

#include <QString>

#include <chrono>
#include <cstdint>

// Whole seconds since the epoch, truncated toward zero.
std::int64_t toEpochSeconds(std::chrono::system_clock::time_point time);
std::int64_t currentEpochSeconds();
// The time point the given number of seconds after the epoch (negative: before it).
std::chrono::system_clock::time_point secondsToNanoseconds(std::int32_t seconds);
// Local calendar time in the C locale's "%c" form, e.g. "Thu Jan  1 00:00:00 1970".
QString formatTimeNanoseconds(std::chrono::system_clock::time_point time);
QString formatTimeSeconds(std::int32_t seconds);
