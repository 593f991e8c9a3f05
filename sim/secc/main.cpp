#include "busnames.h"
#include "portoption.h"
#include "seccsetupobject.h"
#include "shareddbustypes.h"
#include "simhost.h"

#include <QCoreApplication>

// Stands in for the ISO 15118 controller of one outlet on a private bus: "--port N" (default 1)
// picks the outlet, whose controller owns com.orvex.secc.ev<N>. It records what it is set up
// with and what the station sends, and sends the vehicle's side on request, for example
//   simctl --service com.orvex.secc.ev1 calls
//   simctl --service com.orvex.secc.ev1 emit /com/orvex/secc com.orvex.secc.controller \
//       PowerDeliveryStop 1
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    registerSharedDBusTypes();

    const std::optional<int> port = portOption(app.arguments().mid(1), "vt-sim-secc");
    if (!port)
        return 2;

    SimHost host(SeccNames::service(*port));
    if (!host.addObject(SeccNames::ObjectPath, new SeccSetupObject))
        return 1;
    return host.exec();
}
