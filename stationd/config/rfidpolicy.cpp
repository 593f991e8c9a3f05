#include "rfidpolicy.h"

#include "configurationmanager.h"
#include "setupservices.h"
#include "sysmanagercalls.h"

RfidPolicy::RfidPolicy(const ConfigurationManager& manager, SetupServices& services,
                       StationSource station)
    : m_manager(manager)
    , m_services(services)
    , m_station(station)
{}

bool RfidPolicy::outletUsesReader(int port, bool includePending) const
{
    if (port < 1 || m_manager.valueInt(Setting::OutletSize) < port)
        return false;
    // Only the first two outlets have an authorization mode.
    if (port > 2)
        return false;
    if (m_manager.valueInt(port == 1 ? Setting::Outlet1AuthMode : Setting::Outlet2AuthMode) == 0)
        return false;
    const QString operative = QString::number(port) + QStringLiteral(".Operative");
    if (m_manager.value(Setting::Availability).toStringList().contains(operative))
        return true;
    if (!includePending)
        return false;
    StationLink* station = m_station();
    return station && station->isAvailabilityChangePending(port);
}

bool RfidPolicy::isReaderNeeded(bool includePending) const
{
    if (!m_manager.valueBool(Setting::RfidEnabled) ||
        m_manager.valueInt(Setting::HwFeaturesRfidDevices) == 0)
        return false;
    switch (m_manager.valueInt(Setting::OutletSize)) {
    case 1:
        return outletUsesReader(1, includePending);
    case 2:
        return outletUsesReader(1, includePending) || outletUsesReader(2, includePending);
    default:
        return true;
    }
}

bool RfidPolicy::isReaderShared() const
{
    return m_manager.valueInt(Setting::HwFeaturesRfidDevices) == 1 &&
           m_manager.valueInt(Setting::OutletSize) > 1;
}

void RfidPolicy::applyEnabled()
{
    m_services.setRfidLedsEnabled(isReaderNeeded(true));
    restartRfidcd();
}
