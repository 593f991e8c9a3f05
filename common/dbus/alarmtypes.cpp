#include "alarmtypes.h"

namespace Alarms {
VT_DEFINE_DBUS_ENUM(AlarmType)
} // namespace Alarms
