#include "configurationmanagerif.h"

#include "dbuscall.h"
#include "dbustimings.h"
#include "qtconfigurationmanagerif.h"

using DBusText::fromUtf8;
using DBusText::toUtf8;

ConfigurationManagerIf::ConfigurationManagerIf(const QString& service, const QString& path,
                                               const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtConfigurationManagerIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

ConfigurationManagerIf::~ConfigurationManagerIf() = default;

void ConfigurationManagerIf::reloadChargingProfiles()
{
    handleDbusError(*m_proxy, m_proxy->reloadChargingProfiles());
}

std::string ConfigurationManagerIf::checkChargingProfiles(const std::string& content)
{
    return toUtf8(
        handleDbusError<QString>(*m_proxy, m_proxy->checkChargingProfiles(fromUtf8(content))));
}

bool ConfigurationManagerIf::setParameter(const std::string& key, const std::string& value)
{
    return handleDbusError<bool>(*m_proxy, m_proxy->setParameter(fromUtf8(key), fromUtf8(value)));
}

std::string ConfigurationManagerIf::valueString(const std::string& key)
{
    return toUtf8(handleDbusError<QString>(*m_proxy, m_proxy->valueString(fromUtf8(key))));
}

std::string ConfigurationManagerIf::outletState(int port)
{
    return toUtf8(handleDbusError<QString>(*m_proxy, m_proxy->outletState(port)));
}

std::string ConfigurationManagerIf::outletMode(int port)
{
    return toUtf8(handleDbusError<QString>(*m_proxy, m_proxy->outletMode(port)));
}
