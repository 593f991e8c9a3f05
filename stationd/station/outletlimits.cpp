/*
 * Derives from the connector type the most and the least current of an outlet. The upper limits
 * are entered into the Outlet, where the lowest entry counts; minimumCurrent() only calculates
 * from its arguments and changes no outlet.
 */
#include "outletlimits.h"

#include "outlet.h"

#include <algorithm>

namespace {
using EvseManagerTypes::ConnectorType;

constexpr int SchukoConnectorLimit = 16;
constexpr int Type2SocketConnectorLimit = 32;
// A household socket may run below the control-pilot minimum of 6 A.
constexpr int SchukoMinimumCurrent = 4;
constexpr int ControlPilotMinimumCurrent = 6;
constexpr int ZeReadyThreePhaseMinimum = 13;
constexpr int ZeReadySinglePhaseMinimum = 8;
constexpr int UnknownConnectorMinimum = 16;
} // namespace

namespace OutletLimits {

std::optional<int> connectorLimit(ConnectorType type)
{
    switch (type) {
    case ConnectorType::Schuko:
        return SchukoConnectorLimit;
    case ConnectorType::MennekesOutlet:
        return Type2SocketConnectorLimit;
    case ConnectorType::SAE1772:
    case ConnectorType::MennekesCable:
        break;
    }
    // Without a value applyConnectorLimits() enters nothing, and an earlier LIMIT_CONNECTOR stays.
    return std::nullopt;
}

bool hasCableLimit(ConnectorType type)
{
    return type == ConnectorType::MennekesOutlet;
}

void applyConnectorLimits(Outlet& outlet, ConnectorType type)
{
    if (const std::optional<int> limit = connectorLimit(type))
        outlet.setAssignmentLimitation(LIMIT_CONNECTOR, *limit);
    refreshCableLimit(outlet, type);
}

void refreshCableLimit(Outlet& outlet, ConnectorType type)
{
    if (hasCableLimit(type))
        outlet.setAssignmentLimitation(LIMIT_CABLE, outlet.getCableRating());
}

int minimumCurrent(ConnectorType type, int fuseLimit, bool zeReady, bool usesAllPhases,
                   std::optional<int> userMinimum)
{
    int base;
    switch (type) {
    case ConnectorType::Schuko:
        // A smaller fuse lowers the minimum: a fuse of 16 A gives 4, one of 3 A gives 3.
        base = std::min(fuseLimit, SchukoMinimumCurrent);
        break;
    case ConnectorType::SAE1772:
    case ConnectorType::MennekesCable:
    case ConnectorType::MennekesOutlet:
        if (!zeReady)
            base = ControlPilotMinimumCurrent;
        else
            base = usesAllPhases ? ZeReadyThreePhaseMinimum : ZeReadySinglePhaseMinimum;
        break;
    default:
        // Same rule for an unknown type: a fuse of 32 A gives 16, one of 10 A gives 10.
        base = std::min(fuseLimit, UnknownConnectorMinimum);
        break;
    }
    // The user's setting can only raise the result: with a base of 6, a setting of 10 gives 10 and
    // one of 4 leaves 6.
    return std::max(base, userMinimum.value_or(0));
}

} // namespace OutletLimits
