#include "busnames.h"
#include "rfidobject.h"
#include "simhost.h"

#include <QCoreApplication>

// Stands in for the platform's RFID reader daemon on a private bus: a tag is "read" when
// simctl or a test sends TagsReceived, for example
//   simctl --service com.halvern.rfidd emit /rfid com.halvern.rfidd TagsReceived 1 0x04A1B2C3 2
// Until then a reader test waits; who waits shows
//   simctl listeners com.halvern.rfidd TagsReceived
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    SimHost host(BusNames::Rfidd);
    if (!host.addObject(RfiddPaths::Rfid, new RfidObject))
        return 1;
    return host.exec();
}
