#include "wifiobject.h"

#include "comorvexsysmanagerwifiadaptor.h"

namespace {
const QString WifiInterface = QStringLiteral("com.orvex.sysmanager.wifi");
} // namespace

WifiObject::WifiObject(QObject* parent)
    : SimObject(parent)
{
    new WifiAdaptor(this);
    declareProperty(WifiInterface, QStringLiteral("HotSpotStatus"),
                    QStringLiteral("HotSpotDisabled"));
}

QString WifiObject::HotSpotStatus() const
{
    return readProperty(WifiInterface, QStringLiteral("HotSpotStatus")).toString();
}
