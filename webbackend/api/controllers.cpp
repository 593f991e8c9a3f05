#include "controllers.h"

#include "configcontroller.h"
#include "dbusinterfaces.h"
#include "networkingcontroller.h"
#include "wificontroller.h"
#include "webdbustypes.h"

ApiAssembly makeApiControllers(AppComponent& components)
{
    registerWebBackendDBusTypes();
    auto interfaces = std::make_shared<DBusInterfaces>();
    ApiAssembly assembly;
    assembly.controllers.push_back(
        std::make_shared<ConfigController>(components.config, interfaces));
    assembly.controllers.push_back(std::make_shared<NetworkingController>(interfaces));
    assembly.controllers.push_back(std::make_shared<WifiController>(interfaces));
    assembly.keep = interfaces;
    return assembly;
}
