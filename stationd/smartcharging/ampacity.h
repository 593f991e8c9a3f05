#pragma once

#include "constants.h"

// A current in whole amperes; Constants::NoLimitCurrent stands for no limit.
using Ampacity = int;
inline constexpr Ampacity NoLimitAmpacity = Constants::NoLimitCurrent;
