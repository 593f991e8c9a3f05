#pragma once

#include "evsemanagertypes.h"
#include "ocpptypes.h"

#include <QString>

#include <ostream>

// Texts and questions about an outlet's charge state, answered here once so that every caller
// agrees. A number outside the enumeration (it can arrive bare over the bus) is "Unknown",
// "UKNW", "State N/A" and false for every question.

QString toChargeStateString(EvseManagerTypes::ChargeState state);
// Four ASCII letters, as the home-automation status messages carry them.
QString toChargeStateCode(EvseManagerTypes::ChargeState state);
QString toCpStateString(EvseManagerTypes::ChargeState state);
qint32 chargeStateToInt(EvseManagerTypes::ChargeState state);
// Unknown and out-of-range states log a critical line and report Available.
Ocpp::ChargePointStatus toChargePointStatus(const EvseManagerTypes::ChargeState& state);

// May a new session, a remote start or a tag authorization begin here.
bool isAvailable(EvseManagerTypes::ChargeState state);
// Is a vehicle plugged and waiting for an authorization.
bool isAuthorizable(EvseManagerTypes::ChargeState state);
// Authorized, no vehicle yet.
bool isAuthorized(EvseManagerTypes::ChargeState state);
// Is the outlet in use (Connected and Authorized included, VehicleMissing not).
bool isOccupied(EvseManagerTypes::ChargeState state);
// Is a charging session running (VehicleMissing included, Connected and Authorized not).
bool isActive(EvseManagerTypes::ChargeState state);
bool isCharging(EvseManagerTypes::ChargeState state);
bool isEvReady(EvseManagerTypes::ChargeState state);
bool isEvseReady(EvseManagerTypes::ChargeState state);
bool isDisabled(EvseManagerTypes::ChargeState state);
bool isFaulted(EvseManagerTypes::ChargeState state);

namespace EvseManagerTypes {
// Writes the display name, UTF-8.
std::ostream& operator<<(std::ostream& stream, ChargeState state);
} // namespace EvseManagerTypes
