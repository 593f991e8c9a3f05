#include "commontypes.h"

namespace CommonTypes {
VT_DEFINE_DBUS_ENUM(CpStateMode)
} // namespace CommonTypes
