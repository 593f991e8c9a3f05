#include "busnames.h"
#include "displaycontrollerobject.h"
#include "simhost.h"

#include <QCoreApplication>

// Stands in for the station display's controller on a private bus: the backlight changes when
// simctl or a test sends BackLightStateUpdated, for example
//   simctl --service com.orvex.displaycontroller emit /displaycontroller \
//       com.orvex.displaycontroller BackLightStateUpdated false
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    SimHost host(BusNames::DisplayController);
    if (!host.addObject(DisplayControllerPaths::DisplayController, new DisplayControllerObject))
        return 1;
    return host.exec();
}
