#include "sysmanagerseams.h"

#include "dbusinterfaces.h"

SysManagerSeams::SysManagerSeams(std::shared_ptr<DBusInterfaces> interfaces)
    : m_interfaces(std::move(interfaces))
{}

void SysManagerSeams::syncFileSystem()
{
    m_interfaces->getSysManagerIf()->syncFileSystem();
}

void SysManagerSeams::setFwEnvVariable(const std::string& key, const std::string& value)
{
    m_interfaces->getSysManagerIf()->setFwEnvVariable(key, value);
}
