/*
 * Defines the D-Bus stream operators for EnergyMeterState.
 */
#include "energymetersessiontypes.h"

namespace EnergyMeterSessionTypes {
VT_DEFINE_DBUS_ENUM(EnergyMeterState)
} // namespace EnergyMeterSessionTypes
