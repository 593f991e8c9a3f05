#pragma once

#include "evsemanagertypes.h"

#include <optional>

class Outlet;

// The limits an outlet takes from its connector kind, and the lowest current it may be offered.
namespace OutletLimits {
// LIMIT_CONNECTOR: 16 A for a Schuko socket, 32 A for a type 2 socket; a fixed cable has none.
std::optional<int> connectorLimit(EvseManagerTypes::ConnectorType type);
// Only a type 2 socket takes the user's cable, whose rating is then LIMIT_CABLE.
bool hasCableLimit(EvseManagerTypes::ConnectorType type);
// Enters the connector limit and, where a cable is plugged by the user, its rating as reported
// by the outlet daemon.
void applyConnectorLimits(Outlet& outlet, EvseManagerTypes::ConnectorType type);
// Reads the cable rating again; the cable may change with every charge state.
void refreshCableLimit(Outlet& outlet, EvseManagerTypes::ConnectorType type);

// The lowest current (A) at which the outlet may be offered power. fuseLimit is the outlet's
// LIMIT_FUSE (Constants::NoLimitCurrent without one); zeReady is the "zeready" setting;
// usesAllPhases whether the meter sees the outlet on L1, L2 and L3; userMinimum the outlet's
// UserMinAssignment setting.
int minimumCurrent(EvseManagerTypes::ConnectorType type, int fuseLimit, bool zeReady,
                   bool usesAllPhases, std::optional<int> userMinimum);
} // namespace OutletLimits
