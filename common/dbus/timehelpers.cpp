/*
 * Converts between clock time points and whole epoch seconds, and formats either as local time.
 * Both formatting functions end in formatTimeNanoseconds, which drops the fraction through
 * toEpochSeconds.
 */
#include "timehelpers.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

std::int64_t toEpochSeconds(std::chrono::system_clock::time_point time)
{
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Integer division cuts toward zero: 1.9 s gives 1 and -0.5 s gives 0.
    return nanoseconds / 1000000000;
}

std::int64_t currentEpochSeconds()
{
    return toEpochSeconds(std::chrono::system_clock::now());
}

std::chrono::system_clock::time_point secondsToNanoseconds(std::int32_t seconds)
{
    // Widened before multiplying, since 3 seconds in nanoseconds already exceed 32 bits.
    const std::chrono::nanoseconds sinceEpoch(std::int64_t(seconds) * 1000000000);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

QString formatTimeNanoseconds(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = static_cast<std::time_t>(toEpochSeconds(time));
    std::tm local{};
    localtime_r(&seconds, &local);
    std::ostringstream stream;
    // Keeps the text independent of the program's global C++ locale.
    stream.imbue(std::locale::classic());
    stream << std::put_time(&local, "%c");
    return QString::fromStdString(stream.str());
}

QString formatTimeSeconds(std::int32_t seconds)
{
    return formatTimeNanoseconds(secondsToNanoseconds(seconds));
}
