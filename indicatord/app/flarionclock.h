#pragma once

#include "clock.h"

// The daemon's clock and timers are the program clock: the LED effects read both its monotonic
// and its wall time, so that tests can step them.
using FlarionClock = Clock;
