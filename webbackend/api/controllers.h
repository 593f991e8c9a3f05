#pragma once

#include "kestrand.h"

// The program's controllers in the router's order, with the bus wrappers they share; made on
// the main thread before the server threads start.
ApiAssembly makeApiControllers(AppComponent& components);
