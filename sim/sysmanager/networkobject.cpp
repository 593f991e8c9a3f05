#include "networkobject.h"

#include "comorvexsysmanagernetworkadaptor.h"

namespace {
const QString NetworkInterface = QStringLiteral("com.orvex.sysmanager.network");
} // namespace

NetworkObject::NetworkObject(QObject* parent)
    : SimObject(parent)
{
    new NetworkAdaptor(this);
    declareProperty(NetworkInterface, QStringLiteral("HasWanConnection"), true);
}

bool NetworkObject::HasWanConnection() const
{
    return readProperty(NetworkInterface, QStringLiteral("HasWanConnection")).toBool();
}

QString NetworkObject::getLanIpAddress()
{
    recordCall();
    // The development station and its peers all live on this machine.
    return QStringLiteral("127.0.0.1");
}
