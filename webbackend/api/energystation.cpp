#include "energystation.h"

#include "dbuscall.h"
#include "dbustimings.h"
#include "qtkirnetif.h"
#include "qtsessionmanagerif.h"
#include "webbusnames.h"

namespace {

class ProxyEnergyStation : public EnergyStation {
public:
    ProxyEnergyStation()
        : m_sessions(BusNames::StationCore, StationCorePaths::SessionManager,
                     QDBusConnection::systemBus())
        , m_kirnet(BusNames::StationCore, WebBusPaths::Kirnet, QDBusConnection::systemBus())
    {
        m_sessions.setTimeout(DBusTimings::current().defaultCallMs);
        m_kirnet.setTimeout(DBusTimings::current().defaultCallMs);
    }

    std::string getMac(int port) override
    {
        return DBusText::toUtf8(handleDbusError<QString>(m_sessions.GetMac(port)));
    }

    QList<QVariantMap> externalMetersStatus() override
    {
        return handleDbusError<QList<QVariantMap>>(m_kirnet.ExternalMetersStatus());
    }

private:
    QtSessionManagerIf m_sessions;
    QtKirnetIf m_kirnet;
};

} // namespace

std::shared_ptr<EnergyStation> makeProxyEnergyStation()
{
    return std::make_shared<ProxyEnergyStation>();
}
