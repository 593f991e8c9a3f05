#include "busnames.h"
#include "hardwaremonitorobject.h"
#include "shareddbustypes.h"
#include "simhost.h"

#include <QCoreApplication>

// Stands in for the platform's hardware monitor on a private bus; readings are preset with
// "simctl --service com.orvex.hardwaremonitor set /HardwareMonitor
// org.vantrel.sim.HardwareMonitor Temperatures board=250,cpu=235".
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    registerSharedDBusTypes();
    SimHost host(HardwareMonitorNames::Service);
    if (!host.addObject(HardwareMonitorNames::Path, new HardwareMonitorObject))
        return 1;
    return host.exec();
}
