/*
 * Computes LED levels without keeping state: two builders fill a table for one period, and a
 * lookup picks the sample for a moment in time.
 */
#include "indication.h"

#include <cmath>

quint8 percentToLevel(quint32 percent)
{
    if (percent < 1 || percent > 100)
        return 0;
    if (percent == 1)
        return 15;
    if (percent == 100)
        return 255;
    // Exponential curve from 15 to 255: 50 % gives 15 * 17^(49/99), about 60.97, so 61.
    return static_cast<quint8>(std::ceil(15.0 * std::pow(17.0, (percent - 1) / 99.0)));
}

SampleTable makeBlinkSamples(int count, int low, int high)
{
    SampleTable samples;
    if (count <= 0)
        return samples;
    samples.reserve(count);
    for (int i = 0; i < count; ++i)
        samples.append(i < count / 2 ? low : high);
    return samples;
}

SampleTable makeFadeSamples(int count, int low, int high)
{
    SampleTable samples;
    if (count <= 0)
        return samples;
    samples.fill(0, count);
    const int half = count / 2;
    // With half at 1 the step below would divide by zero, so counts under 4 stay all zero.
    if (half <= 1)
        return samples;
    const double floor = low > 0 ? low : 5;
    const double top = high != 0 ? high : 1;
    const double step = std::log(top / floor) / (half - 1);
    for (int i = 0; i < half; ++i) {
        const int level = static_cast<int>(std::lround(std::exp(i * step) * floor));
        samples[i] = level;
        // Mirrors the rise: with count 20, sample 0 equals sample 19. An odd count leaves its last
        // sample 0.
        samples[2 * half - 1 - i] = level;
    }
    return samples;
}

quint8 sampleAt(const SampleTable& table, qint64 t, qint32 period, quint8 low)
{
    if (table.isEmpty() || period < SampleStepMs)
        return low;
    // Segment time may be negative in principle: keep the index in range.
    qint64 inPeriod = t % period;
    // The remainder takes the sign of t: -50 in a period of 1000 becomes 950, sample 19.
    if (inPeriod < 0)
        inPeriod += period;
    const qint64 index = (inPeriod / SampleStepMs) % table.size();
    return static_cast<quint8>(table.at(index) & 0xff);
}
