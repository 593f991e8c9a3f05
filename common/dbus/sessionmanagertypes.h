#pragma once

// The value types of the session manager's bus interface, for the proxies made from it.
#include "commontypes.h"
#include "finalcost.h"
#include "runningcost.h"
