#pragma once

#include "dbuscall.h"

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <string>

class ComOrvexManagementInterface;

// The system manager's service management: station state, reboot and soft reset.
class ManagementIf {
public:
    ManagementIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~ManagementIf();
    ManagementIf(const ManagementIf&) = delete;
    ManagementIf& operator=(const ManagementIf&) = delete;

    int stationState();
    void resetSystem(const std::string& reason);
    // Leaves "webreset" in the start-reason file for the station controller's next start; a
    // file that cannot be written does not stop the reset.
    void softResetSystem(const std::string& reason);

private:
    std::unique_ptr<ComOrvexManagementInterface> m_proxy;
    DBusPropertyInterface m_properties;
};
