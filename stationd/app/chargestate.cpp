/*
 * Translates a charge state into names, short codes, CP state texts and OCPP statuses, and answers
 * yes/no questions about it. The code, CP and OCPP lookups index fixed tables by the state's
 * number, once inTable() has confirmed that it fits. The questions compare the state with
 * explicitly named members instead, so a number outside the enumeration matches none of them. No
 * function here keeps state between calls.
 */
#include "chargestate.h"

#include <QDebug>

#include <array>
#include <initializer_list>

using EvseManagerTypes::ChargeState;
using Ocpp::ChargePointStatus;

namespace {
// Tables cover Available (0) to Error (16); Unknown and anything else take the defaults.
constexpr int TableSize = 17;

// The position is the state's number, so the order must follow the enumeration: Pause is 2 and
// gives "PAUS". An entry left out at the end would still compile and leave a null pointer.
constexpr std::array<const char*, TableSize> Codes = {
    "AVAL", "CHRG", "PAUS", "EVRD", "FLTY", "DSBL", "CONN", "PNTY", "NCRQ",
    "AUTH", "INVL", "GONE", "DONE", "SUHT", "STHT", "INIT", "ERRO",
};

constexpr const char* CpNotApplicable = "State N/A";
// Same indexing as Codes. Several states share a text: 13 and 14, the two hold-time states, read
// "State C2" just as ActiveCharging (1) does.
constexpr std::array<const char*, TableSize> CpStates = {
    "State A",   "State C2", "State B1", "State B1",  "State F",  "State N/A",
    "State B1",  "State B1", "State B2", "State A",   "State B1", "State N/A",
    "State N/A", "State C2", "State C2", "State N/A", "State E",
};

// Many states map to one status, so the charge state cannot be recovered from it: Pause, EvReady
// and Penalty all become SuspendedEVSE.
constexpr std::array<ChargePointStatus, TableSize> OcppStatuses = {
    ChargePointStatus::Available,     // Available
    ChargePointStatus::Charging,      // ActiveCharging
    ChargePointStatus::SuspendedEVSE, // Pause
    ChargePointStatus::SuspendedEVSE, // EvReady
    ChargePointStatus::Faulted,       // Faulty
    ChargePointStatus::Unavailable,   // Disabled
    ChargePointStatus::Preparing,     // Connected
    ChargePointStatus::SuspendedEVSE, // Penalty
    ChargePointStatus::SuspendedEV,   // EvseReady
    ChargePointStatus::Preparing,     // Authorized
    ChargePointStatus::Faulted,       // Invalid
    ChargePointStatus::SuspendedEV,   // VehicleMissing
    ChargePointStatus::Finishing,     // Finished
    ChargePointStatus::Charging,      // SuspendHoldTimeContactor
    ChargePointStatus::Charging,      // StopHoldTimeContactor
    ChargePointStatus::Unavailable,   // Initializing
    ChargePointStatus::Faulted,       // Error
};

bool inTable(ChargeState state)
{
    // An enum variable can hold a number that names no member, hence the test at both ends: 16
    // passes, 17 and -1 do not.
    const qint32 number = static_cast<qint32>(state);
    return number >= 0 && number < TableSize;
}

bool isOneOf(ChargeState state, std::initializer_list<ChargeState> members)
{
    for (ChargeState member : members) {
        if (state == member)
            return true;
    }
    return false;
}
} // namespace

QString toChargeStateString(ChargeState state)
{
    if (!inTable(state))
        return QStringLiteral("Unknown");
    return EvseManagerTypes::toString(state);
}

QString toChargeStateCode(ChargeState state)
{
    if (!inTable(state))
        return QStringLiteral("UKNW");
    return QString::fromLatin1(Codes[static_cast<qint32>(state)]);
}

QString toCpStateString(ChargeState state)
{
    if (!inTable(state))
        return QString::fromLatin1(CpNotApplicable);
    return QString::fromLatin1(CpStates[static_cast<qint32>(state)]);
}

qint32 chargeStateToInt(ChargeState state)
{
    // There is no range test here: a number outside the enumeration passes through unchanged.
    return static_cast<qint32>(state);
}

Ocpp::ChargePointStatus toChargePointStatus(const ChargeState& state)
{
    if (inTable(state))
        return OcppStatuses[static_cast<qint32>(state)];
    // The logged text is "Unknown" for such a state, because toChargeStateString() applies the
    // same range test; the number itself does not appear.
    qCritical()
        << "Ocpp::ChargePointStatus toChargePointStatus(const EvseManagerTypes::ChargeState&)"
        << "Should not be reachable:" << toChargeStateString(state);
    return ChargePointStatus::Available;
}

bool isAvailable(ChargeState state)
{
    // Connected satisfies both this and isOccupied(), so neither answer can be had by negating the
    // other.
    return isOneOf(state, {ChargeState::Available, ChargeState::Connected, ChargeState::Finished});
}

bool isAuthorizable(ChargeState state)
{
    return isOneOf(state, {ChargeState::Connected, ChargeState::Finished});
}

bool isAuthorized(ChargeState state)
{
    return state == ChargeState::Authorized;
}

bool isOccupied(ChargeState state)
{
    return isOneOf(state, {ChargeState::ActiveCharging, ChargeState::Pause, ChargeState::EvReady,
                           ChargeState::Connected, ChargeState::Penalty, ChargeState::EvseReady,
                           ChargeState::Authorized, ChargeState::SuspendHoldTimeContactor,
                           ChargeState::StopHoldTimeContactor});
}

bool isActive(ChargeState state)
{
    // This is the list of isOccupied() with Connected and Authorized replaced by VehicleMissing; a
    // new state has to be weighed for both lists.
    return isOneOf(state,
                   {ChargeState::ActiveCharging, ChargeState::Pause, ChargeState::EvReady,
                    ChargeState::Penalty, ChargeState::EvseReady, ChargeState::VehicleMissing,
                    ChargeState::SuspendHoldTimeContactor, ChargeState::StopHoldTimeContactor});
}

bool isCharging(ChargeState state)
{
    return state == ChargeState::ActiveCharging;
}

bool isEvReady(ChargeState state)
{
    return state == ChargeState::EvReady;
}

bool isEvseReady(ChargeState state)
{
    return state == ChargeState::EvseReady;
}

bool isDisabled(ChargeState state)
{
    return state == ChargeState::Disabled;
}

bool isFaulted(ChargeState state)
{
    // Invalid is not in this list, although toChargePointStatus() reports it as Faulted.
    return isOneOf(state, {ChargeState::Faulty, ChargeState::Error});
}

namespace EvseManagerTypes {
// Being in the enumeration's own namespace lets argument-dependent lookup find this operator
// wherever a ChargeState is streamed.
std::ostream& operator<<(std::ostream& stream, ChargeState state)
{
    return stream << toChargeStateString(state).toStdString();
}
} // namespace EvseManagerTypes
