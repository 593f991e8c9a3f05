#pragma once

#include "dbuscall.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

class QtNetworkManagerIf;

// The system manager's network state.
class NetworkManagerIf {
public:
    NetworkManagerIf(const QString& service, const QString& path,
                     const QDBusConnection& connection);
    ~NetworkManagerIf();
    NetworkManagerIf(const NetworkManagerIf&) = delete;
    NetworkManagerIf& operator=(const NetworkManagerIf&) = delete;

    // 1 with a WAN connection, 0 without.
    int hasWanConnection();

private:
    std::unique_ptr<QtNetworkManagerIf> m_proxy;
    DBusPropertyInterface m_properties;
};
