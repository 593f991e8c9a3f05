/*
 * Keeps the process-wide durations in one object that current() hands out by reference and set()
 * overwrites in place, so a held reference shows later changes too. scaled() leaves that object
 * alone and returns a changed copy, which takes effect once passed to set().
 */
#include "chargedurations.h"

#include <algorithm>
#include <cmath>

namespace {

ChargeDurations& stored()
{
    static ChargeDurations durations;
    return durations;
}

template <typename T> T scaledValue(T value, double factor)
{
    // The floor of 1 keeps a small factor from rounding a duration down to zero: with 0.001,
    // keepAlive goes from 2000 to 2, while unlockPoll goes from 100 to 0.1, rounds to 0 and
    // becomes 1.
    return std::max<T>(1, T(std::llround(double(value) * factor)));
}

} // namespace

ChargeDurations ChargeDurations::scaled(double factor) const
{
    // A field without its own line below would keep its default whatever the factor.
    ChargeDurations result;
    result.keepAlive = scaledValue(keepAlive, factor);
    result.penalty = scaledValue(penalty, factor);
    result.highOvercurrentSchuko = scaledValue(highOvercurrentSchuko, factor);
    result.highOvercurrentZeReady = scaledValue(highOvercurrentZeReady, factor);
    result.highOvercurrent = scaledValue(highOvercurrent, factor);
    result.criticalOvercurrent = scaledValue(criticalOvercurrent, factor);
    result.overcurrentBlanking = scaledValue(overcurrentBlanking, factor);
    result.contactorFault = scaledValue(contactorFault, factor);
    result.contactorRecovery = scaledValue(contactorRecovery, factor);
    result.ppChangeWindow = scaledValue(ppChangeWindow, factor);
    result.ppCooldown = scaledValue(ppCooldown, factor);
    result.cbcLoopWindow = scaledValue(cbcLoopWindow, factor);
    result.resetPulse = scaledValue(resetPulse, factor);
    result.demoChange = scaledValue(demoChange, factor);
    result.eichrechtGrace = scaledValue(eichrechtGrace, factor);
    result.unlockPoll = scaledValue(unlockPoll, factor);
    result.contactorToggleWindow = scaledValue(contactorToggleWindow, factor);
    return result;
}

const ChargeDurations& ChargeDurations::current()
{
    return stored();
}

void ChargeDurations::set(const ChargeDurations& durations)
{
    stored() = durations;
}
