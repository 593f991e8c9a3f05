#include "controllers.h"

#include "configcontroller.h"
#include "dbusinterfaces.h"
#include "diagnosticscontroller.h"
#include "energycontroller.h"
#include "fwcontroller.h"
#include "kirnetcontroller.h"
#include "networkingcontroller.h"
#include "opencontroller.h"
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

ApiAssembly makeApiControllers(AppComponent& components)
{
    if (!components.interfaces)
        makeWebBus(components);
    const std::shared_ptr<DBusInterfaces> interfaces = components.interfaces;
    ApiAssembly assembly;
    assembly.controllers.push_back(std::make_shared<StatusController>(StatusController::Components{
        interfaces, components.config, components.ubootEnv, components.sessionManager,
        components.authFileHandler, components.rateLimiter, components.webBackend}));
    assembly.controllers.push_back(
        std::make_shared<ConfigController>(components.config, interfaces));
    assembly.controllers.push_back(
        std::make_shared<OpenController>(components.authFileHandler, components.config));
    assembly.controllers.push_back(
        std::make_shared<FwController>(interfaces, components.config, components.ubootEnv));
    assembly.controllers.push_back(
        std::make_shared<DiagnosticsController>(components.config, interfaces));
    assembly.controllers.push_back(std::make_shared<SysutilsController>(
        components.authFileHandler, components.rateLimiter, interfaces, components.ubootEnv));
    assembly.controllers.push_back(std::make_shared<PtmController>(interfaces));
    assembly.controllers.push_back(
        std::make_shared<KirnetController>(interfaces, components.config));
    assembly.controllers.push_back(
        std::make_shared<PlatformcfgController>(components.config, components.ubootEnv));
    assembly.controllers.push_back(std::make_shared<PerformanceController>());
    assembly.controllers.push_back(
        std::make_shared<ProductionController>(interfaces, components.config));
    assembly.controllers.push_back(std::make_shared<NetworkingController>(interfaces));
    assembly.controllers.push_back(std::make_shared<WifiController>(interfaces));
    assembly.controllers.push_back(std::make_shared<TagsController>(interfaces, components.config));
    assembly.controllers.push_back(
        std::make_shared<EnergyController>(interfaces, components.config));
    // Last: its catch-alls take only what no endpoint matched.
    assembly.unprotected.push_back(std::make_shared<StaticController>(components.config));
    assembly.keep = interfaces;
    return assembly;
}
