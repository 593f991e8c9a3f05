#include "busnames.h"
#include "managementobject.h"
#include "mdnsobject.h"
#include "modemobject.h"
#include "networkmdnsservice.h"
#include "networkobject.h"
#include "simhost.h"
#include "systemobject.h"
#include "wifiobject.h"

#include <QCoreApplication>

// Stands in for the platform's system manager on a private bus: answers what the programs
// call, records every call and lets tests change properties, send signals and hang it.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    NetworkMdnsService::registerDBusTypes();

    SimHost host(BusNames::SysManager);
    const bool exported = host.addObject(SysManagerPaths::System, new SystemObject) &&
                          host.addObject(SysManagerPaths::Management, new ManagementObject) &&
                          host.addObject(SysManagerPaths::Modem, new ModemObject) &&
                          host.addObject(SysManagerPaths::Network, new NetworkObject) &&
                          host.addObject(SysManagerPaths::Mdns, new MdnsObject) &&
                          host.addObject(SysManagerPaths::Wifi, new WifiObject);
    if (!exported)
        return 1;
    return host.exec();
}
