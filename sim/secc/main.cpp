#include "busnames.h"
#include "seccsetupobject.h"
#include "shareddbustypes.h"
#include "simhost.h"

#include <QCoreApplication>
#include <QTextStream>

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

    int port = 1;
    const QStringList args = app.arguments().mid(1);
    const qsizetype option = args.indexOf(QStringLiteral("--port"));
    if (option >= 0) {
        bool ok = false;
        port = args.value(option + 1).toInt(&ok);
        if (!ok || port < 1) {
            QTextStream(stderr) << "usage: vt-sim-secc [--port N]" << Qt::endl;
            return 2;
        }
    }

    SimHost host(SeccNames::service(port));
    if (!host.addObject(SeccNames::ObjectPath, new SeccSetupObject))
        return 1;
    return host.exec();
}
