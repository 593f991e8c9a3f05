#include "evsemanagertypes.h"

#include <array>

namespace EvseManagerTypes {

namespace {
// Indexed by the state's number. Kept apart from the meta-object names on purpose: three
// display names differ from their enumerators.
constexpr std::array<const char*, 18> DisplayNames = {
    "Available",
    "Charging",
    "Pause",
    "EvReady",
    "Faulty",
    "Disabled",
    "Connected",
    "Penalty",
    "EvseReady",
    "Authorized",
    "Invalid",
    "VehicleMissing",
    "Finished",
    "SuspendHoldContactor",
    "StopHoldContactor",
    "Initializing",
    "Error",
    "Unknown",
};
} // namespace

QString toString(ChargeState state)
{
    const qint32 number = static_cast<qint32>(state);
    if (number >= 0 && number < qint32(DisplayNames.size()))
        return QString::fromLatin1(DisplayNames[number]);
    return QStringLiteral("Invalid ChargeState value: %1").arg(number);
}

VT_DEFINE_DBUS_ENUM(ChargeState)
VT_DEFINE_DBUS_ENUM(ConnectorType)
} // namespace EvseManagerTypes
