/*
 * Gives the protocol's text for a connector status or an error code by using the enumerator's
 * number as an index into a fixed table.
 */
#include "ocpptypes.h"

#include <array>

namespace Ocpp {

namespace {
// Position is the key: the text at index n belongs to the enumerator with value n, so a change in
// the enumeration's order needs the same change here.
constexpr std::array<const char*, 9> StatusTexts = {
    "Available", "Preparing", "Charging", "SuspendedEV", "SuspendedEVSE",
    "Finishing", "Reserved",  "Faulted",  "Unavailable",
};

constexpr std::array<const char*, 16> ErrorCodeTexts = {
    "ConnectorLockFailure", "EVCommunicationError", "GroundFailure",     "HighTemperature",
    "InternalError",        "LocalListConflict",    "NoError",           "OtherError",
    "OverCurrentFailure",   "OverVoltage",          "PowerMeterFailure", "PowerSwitchFailure",
    "ReaderFailure",        "ResetFailure",         "UnderVoltage",      "WeakSignal",
};

template <std::size_t N>
QString lookup(const std::array<const char*, N>& texts, int number, const char* fallback)
{
    // With the nine status texts, 8 gives "Unavailable", while 9 and -1 give the fallback.
    if (number >= 0 && number < int(N))
        return QString::fromLatin1(texts[number]);
    return QString::fromLatin1(fallback);
}
} // namespace

QString statusToString(ChargePointStatus status)
{
    return lookup(StatusTexts, static_cast<int>(status), "Available");
}

QString errorCodeToString(ChargePointErrorCode errorCode)
{
    return lookup(ErrorCodeTexts, static_cast<int>(errorCode), "OtherError");
}

} // namespace Ocpp
