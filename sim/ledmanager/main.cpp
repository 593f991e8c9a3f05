#include "busnames.h"
#include "ledmanagerobject.h"
#include "simhost.h"

#include <QCoreApplication>

// A recorder of the LED manager interface for the tests that check what the station controller
// and the outlet daemon ask of the indicator daemon; the development run starts Flarion itself.
// simctl shows the recorded requests with
//   simctl --service com.halvern.ledmanager calls
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    SimHost host(BusNames::LedManager);
    if (!host.addObject(LedManagerPaths::LedManager, new LedManagerObject))
        return 1;
    return host.exec();
}
