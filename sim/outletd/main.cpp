#include "busnames.h"
#include "measurementmanagerobject.h"
#include "nodemanagerobject.h"
#include "shareddbustypes.h"
#include "signalarguments.h"
#include "simhost.h"

#include <QCoreApplication>

// Stands in for the outlet daemon on a private bus: its node manager and measurement service
// answer as a small station would, record every call, and let tests preset answers, send the
// daemon's signals and hang it.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    registerSharedDBusTypes();
    registerSignalArgumentConverters();

    SimHost host(BusNames::SlaveController);
    const bool exported =
        host.addObject(SlaveControllerPaths::NodeManager, new NodeManagerObject) &&
        host.addObject(SlaveControllerPaths::MeasurementManager, new MeasurementManagerObject);
    if (!exported)
        return 1;
    return host.exec();
}
