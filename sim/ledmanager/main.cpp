#include "busnames.h"
#include "ledmanagerobject.h"
#include "simhost.h"

#include <QCoreApplication>

// Stands in for the indicator daemon until it exists: records the LED and buzzer requests of
// the station controller and the outlet daemon, which simctl shows with
//   simctl --service com.halvern.ledmanager calls
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    SimHost host(BusNames::LedManager);
    if (!host.addObject(LedManagerPaths::LedManager, new LedManagerObject))
        return 1;
    return host.exec();
}
