#pragma once

#include "dtotypes.h"

namespace dto {
// A reading as Float32, NaN as the text "nan" (the utilities' setAnyNumber).
void setAnyFloat32(Any& target, double value);
// The same held as a 64-bit number: meter totals beyond 16.8 MWh would lose whole Wh in a float.
void setAnyFloat64(Any& target, double value);
} // namespace dto
