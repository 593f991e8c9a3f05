#pragma once

#include <QString>

// Process-wide values that several parts of the station controller share.
namespace Constants {
// "No limit" for currents in the limitation maps, derating and power controllers.
inline constexpr int NoLimitCurrent = 2147483647;
// Smallest current (A) the load-balancing schedulers give an outlet.
inline constexpr int MinimumChargingCurrent = 6;
// Start value of per-phase maximum searches; a result still equal to it means "no value".
inline constexpr double NoPhaseValue = -1000.0;
// Alphabet of the time-based payment code: digits, lower case, upper case; the payment service
// that checks the code uses the same table.
inline constexpr char CodeAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
static_assert(sizeof(CodeAlphabet) - 1 == 62);
} // namespace Constants
