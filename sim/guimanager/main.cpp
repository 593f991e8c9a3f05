#include "busnames.h"
#include "qrcodeobject.h"
#include "simhost.h"

#include <QCoreApplication>

// Stands in for the display's QR-code service on a private bus: records the codes the station
// hands over, which simctl shows with
//   simctl --service com.orvex.guimanager.qrcode1 calls
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    SimHost host(BusNames::GuiManagerQrCode);
    if (!host.addObject(GuiManagerPaths::QrCode, new QrCodeObject))
        return 1;
    return host.exec();
}
