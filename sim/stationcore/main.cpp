#include "busnames.h"
#include "diagnosticmanagerobject.h"
#include "kirnetobject.h"
#include "knfirmwaremanagerobject.h"
#include "sessionmanagerobject.h"
#include "shareddbustypes.h"
#include "simhost.h"

#include <QCoreApplication>

// Stands in for four objects of the station controller on a private bus, for states the real
// one cannot be brought into and for the firmware store no program offers. Answers are preset
// with simctl, for example
//   simctl --service com.halvern.stationcore set /com/orvex/vantrel/Kirnet
//       com.orvex.vantrel.kirnet MilIsPermanentLocked true
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    registerSharedDBusTypes();
    SimHost host(BusNames::StationCore);
    if (!host.addObject(QStringLiteral("/KNFirmwareManager"), new KnFirmwareManagerObject) ||
        !host.addObject(QStringLiteral("/com/orvex/vantrel/Kirnet"), new KirnetObject) ||
        !host.addObject(QStringLiteral("/DiagnosticManager"), new DiagnosticManagerObject) ||
        !host.addObject(StationCorePaths::SessionManager, new SessionManagerObject))
        return 1;
    return host.exec();
}
