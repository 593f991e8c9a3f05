/*
 * Calls runKestrand with the API controllers and a callback adding web bus and outlet-state cache.
 */
#include "controllers.h"
#include "kestrand.h"
#include "outletstatecache.h"

int main(int argc, char** argv)
{
    return runKestrand(argc, argv, makeApiControllers, [](AppComponent& components) {
        makeWebBus(components);
        makeOutletStateCache(components, OutletStateCache::DefaultRefreshMs);
    });
}
