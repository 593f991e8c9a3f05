#pragma once

// The records an outlet hands on to the central-system backend.
#include "metervalues.h"
