#pragma once

#include <QtGlobal>

// Every reason why an outlet may not draw its full current is a limit of its own kind; the
// outlet's limit map is ordered by these numbers.
enum LimitationType : qint32 {
    LIMIT_ASSIGNMENT = 0,
    LIMIT_CONNECTOR = 1,
    LIMIT_FUSE = 2,
    LIMIT_PROFILE = 3,
    LIMIT_OCU_TEMPERATURE = 4,
    LIMIT_ENERGY_METER_TEMPERATURE = 5,
    LIMIT_FUSE_TEMPERATURE = 6,
    LIMIT_CABLE = 7,
    LIMIT_USER_MAX = 8,
    LIMIT_AUTOMATION = 9,
    SUSPENDED = 10,
    SUSPENDED_ENERGYLIMIT = 11,
    SUSPENDED_ENERGYMETERFAULT = 12,
    SUSPENDED_ENERGY_METER_SESSION_START_PENDING = 13,
    SUSPENDED_EVDISCONNECTED = 14,
    SUSPENDED_MANUAL = 15,
};
