/*
 * Expands the VT_DEFINE_DBUS_ENUM macro for the enumerations declared in the header.
 */
#include "secctypes.h"

namespace SeccTypes {
VT_DEFINE_DBUS_ENUM(EnergyTransferMode)
VT_DEFINE_DBUS_ENUM(ChargingProgress)
VT_DEFINE_DBUS_ENUM(V2GCommunicationState)
} // namespace SeccTypes
