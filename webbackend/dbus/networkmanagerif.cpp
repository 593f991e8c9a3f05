#include "networkmanagerif.h"

#include "busnames.h"
#include "qtnetworkmanagerif.h"

NetworkManagerIf::NetworkManagerIf(const QString& service, const QString& path,
                                   const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtNetworkManagerIf>(service, path, connection))
    , m_properties(QStringLiteral("com.orvex.sysmanager.network"), path, service, connection)
{}

NetworkManagerIf::~NetworkManagerIf() = default;

int NetworkManagerIf::hasWanConnection()
{
    return readDbusProperty(m_properties, QStringLiteral("HasWanConnection")).toBool() ? 1 : 0;
}
