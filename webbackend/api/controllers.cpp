#include "controllers.h"

#include "configcontroller.h"
#include "dbusinterfaces.h"
#include "diagnosticscontroller.h"
#include "energycontroller.h"
#include "fwcontroller.h"
#include "kirnetcontroller.h"
#include "networkingcontroller.h"
#include "opencontroller.h"
#include "outletstatecache.h"
#include "performancecontroller.h"
#include "platformcfgcontroller.h"
#include "productioncontroller.h"
#include "ptmcontroller.h"
#include "staticcontroller.h"
#include "statuscontroller.h"
#include "sysmanagerseams.h"
#include "sysutilscontroller.h"
#include "tagscontroller.h"
#include "webbackendadaptor.h"
#include "webdbustypes.h"
#include "wificontroller.h"

void makeWebBus(AppComponent& components)
{
    registerWebBackendDBusTypes();
    components.interfaces = std::make_shared<DBusInterfaces>();
    components.webBackend = std::make_shared<WebBackendAdaptor>();
    auto seams = std::make_shared<SysManagerSeams>(components.interfaces);
    components.fileSystemSync = seams;
    components.fwEnvironment = seams;
}

void makeOutletStateCache(AppComponent& components, int refreshMs)
{
    // Its last holder may be a connection thread; its proxies and timer belong to this one.
    components.outletStates = std::shared_ptr<OutletStateCache>(
        new OutletStateCache(refreshMs), &DBusWrapperRelease::release<OutletStateCache>);
}

ApiAssembly makeApiControllers(AppComponent& components)
{
    if (!components.interfaces)
        makeWebBus(components);
    const std::shared_ptr<DBusInterfaces> interfaces = components.interfaces;
    const std::shared_ptr<const Config> config = components.config;
    ApiAssembly assembly;
    auto& controllers = assembly.controllers;
    controllers.push_back(std::make_shared<StatusController>(StatusController::Components{
        interfaces, config, components.ubootEnv, components.sessionManager,
        components.authFileHandler, components.rateLimiter, components.webBackend,
        components.outletStates}));
    controllers.push_back(std::make_shared<ConfigController>(config, interfaces));
    controllers.push_back(std::make_shared<OpenController>(components.authFileHandler, config));
    controllers.push_back(std::make_shared<DiagnosticsController>(config, interfaces));
    controllers.push_back(std::make_shared<PtmController>(interfaces));
    controllers.push_back(std::make_shared<FwController>(interfaces, config, components.ubootEnv));
    controllers.push_back(std::make_shared<KirnetController>(interfaces, config));
    controllers.push_back(std::make_shared<PlatformcfgController>(config, components.ubootEnv));
    controllers.push_back(std::make_shared<PerformanceController>());
    controllers.push_back(std::make_shared<ProductionController>(interfaces, config));
    controllers.push_back(std::make_shared<NetworkingController>(interfaces));
    controllers.push_back(std::make_shared<WifiController>(interfaces));
    controllers.push_back(std::make_shared<SysutilsController>(
        components.authFileHandler, components.rateLimiter, interfaces, components.ubootEnv));
    controllers.push_back(std::make_shared<TagsController>(interfaces, config));
    controllers.push_back(
        std::make_shared<EnergyController>(interfaces, config, components.outletStates));
    // Last: its catch-alls take only what no endpoint matched.
    assembly.unprotected.push_back(std::make_shared<StaticController>(config));
    assembly.keep = interfaces;
    return assembly;
}
