#include "dbusinterfaces.h"

#include "webbusnames.h"

DBusInterfaces::DBusInterfaces()
{
    m_backend.init(BusNames::StationCore, StationCorePaths::Backend);
    m_configurationManager.init(BusNames::StationCore, StationCorePaths::ConfigurationManager);
}

DBusInterfaces::~DBusInterfaces() = default;

std::shared_ptr<BackendIf> DBusInterfaces::getBackendIf()
{
    return m_backend.getInstance();
}

std::shared_ptr<ConfigurationManagerIf> DBusInterfaces::getConfigurationManagerIf()
{
    return m_configurationManager.getInstance();
}
