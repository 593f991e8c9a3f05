#pragma once

#include "kestrand.h"

// The program's controllers in the router's order, with the bus wrappers they share; made on
// the main thread before the server threads start.
ApiAssembly makeApiControllers(AppComponent& components);

// The bus layer: the web backend's value types, the tracked wrappers, its own bus object and the
// system-manager seams through them.
void makeWebBus(AppComponent& components);

// The outlet states kept from the daemons' answers and signals (OutletStateCache), on the main
// thread; refreshMs as there.
void makeOutletStateCache(AppComponent& components, int refreshMs);
