#pragma once

#include "comorvexslavecontrollermeasurementmanagerinterface.h"

// The station controller's client of the outlet daemon's measurement service, generated from
// its interface description. It never waits itself; its callers wait at most the peer-call
// time-out (peercalls.h).
using MeasurementManagerProxy = ComOrvexSlavecontrollerMeasurementManagerInterface;
