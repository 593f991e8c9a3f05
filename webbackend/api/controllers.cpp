#include "controllers.h"

#include "configcontroller.h"
#include "dbusinterfaces.h"
#include "diagnosticscontroller.h"
#include "energycontroller.h"
#include "energystation.h"
#include "networkingcontroller.h"
#include "performancecontroller.h"
#include "platformcfgcontroller.h"
#include "productioncontroller.h"
#include "ptmcontroller.h"
#include "wificontroller.h"
#include "webdbustypes.h"

ApiAssembly makeApiControllers(AppComponent& components)
{
    registerWebBackendDBusTypes();
    auto interfaces = std::make_shared<DBusInterfaces>();
    ApiAssembly assembly;
    assembly.controllers.push_back(
        std::make_shared<ConfigController>(components.config, interfaces));
    assembly.controllers.push_back(
        std::make_shared<DiagnosticsController>(components.config, interfaces));
    assembly.controllers.push_back(std::make_shared<PtmController>(interfaces));
    assembly.controllers.push_back(
        std::make_shared<PlatformcfgController>(components.config, components.ubootEnv));
    assembly.controllers.push_back(std::make_shared<PerformanceController>());
    assembly.controllers.push_back(
        std::make_shared<ProductionController>(interfaces, components.config));
    assembly.controllers.push_back(std::make_shared<NetworkingController>(interfaces));
    assembly.controllers.push_back(std::make_shared<WifiController>(interfaces));
    // The station controller's answers through its proxies until the tracked wrappers land.
    assembly.controllers.push_back(std::make_shared<EnergyController>(
        interfaces, components.config, makeProxyEnergyStation()));
    assembly.keep = interfaces;
    return assembly;
}
