#pragma once

// The shared value types that the outlet daemon's interfaces carry; one header, because the
// generated proxies and adaptors take a single include.
#include "alarmtypes.h"
#include "energymetersessiontypes.h"
