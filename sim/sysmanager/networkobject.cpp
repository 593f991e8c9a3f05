#include "networkobject.h"

#include "comorvexsysmanagernetworkadaptor.h"

namespace {
const QString NetworkInterface = QStringLiteral("com.orvex.sysmanager.network");
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Network");
} // namespace

NetworkObject::NetworkObject(QObject* parent)
    : SimObject(parent)
{
    new NetworkAdaptor(this);
    declareProperty(NetworkInterface, QStringLiteral("HasWanConnection"), true);
    declareProperty(PresetInterface, QStringLiteral("LanIpAddress"), QStringLiteral("127.0.0.1"));
}

bool NetworkObject::HasWanConnection() const
{
    return readProperty(NetworkInterface, QStringLiteral("HasWanConnection")).toBool();
}

QString NetworkObject::getLanIpAddress()
{
    recordCall();
    // The development station and its peers all live on this machine; a failure is a
    // preset answer of the control interface.
    return presetValue(PresetInterface, QStringLiteral("LanIpAddress")).toString();
}
