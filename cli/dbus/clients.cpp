#include "clients.h"

#include "busnames.h"
#include "clibus.h"
#include "clinames.h"

namespace {
template <typename Client>
std::shared_ptr<Client> create(const QString& service, const QString& path)
{
    auto client = std::make_shared<Client>(service, path, CliBus::connection());
    client->setTimeout(CliBus::callTimeoutMs());
    return client;
}
} // namespace

std::shared_ptr<ConfigManagerIf> createConfigManagerIf()
{
    return create<ConfigManagerIf>(BusNames::StationCore, StationCorePaths::ConfigurationManager);
}

std::shared_ptr<TokenDatabaseIf> createTokenDatabaseIf()
{
    return create<TokenDatabaseIf>(BusNames::StationCore, StationCorePaths::DatabaseManagerTokens);
}

std::shared_ptr<DiagnosticMgrIf> createDiagnosticMgrIf()
{
    return create<DiagnosticMgrIf>(BusNames::StationCore, CliNames::DiagnosticManagerPath);
}

std::shared_ptr<SessionManagerIf> createSessionManagerIf()
{
    return create<SessionManagerIf>(BusNames::StationCore, StationCorePaths::SessionManager);
}

std::shared_ptr<KirnetManagerIf> createKirnetManagerIf()
{
    return create<KirnetManagerIf>(BusNames::StationCore, CliNames::KirnetPath);
}

std::shared_ptr<OutletNodeManagerIf> createOutletNodeManagerIf()
{
    return create<OutletNodeManagerIf>(BusNames::SlaveController,
                                       SlaveControllerPaths::NodeManager);
}

std::shared_ptr<MeasurementManagerIf> createMeasurementManagerIf()
{
    return create<MeasurementManagerIf>(BusNames::SlaveController,
                                        SlaveControllerPaths::MeasurementManager);
}

std::shared_ptr<NetworkManagerIf> createNetworkManagerIf()
{
    return create<NetworkManagerIf>(BusNames::SysManager, SysManagerPaths::Network);
}

std::shared_ptr<ModemDbusIf> createModemDbusIf()
{
    return create<ModemDbusIf>(BusNames::SysManager, SysManagerPaths::Modem);
}

std::shared_ptr<ModemSimDbusIf> createModemSimDbusIf()
{
    return create<ModemSimDbusIf>(BusNames::SysManager, SysManagerPaths::Modem);
}

std::shared_ptr<HardwareMonitorIf> createHardwareMonitorIf()
{
    return create<HardwareMonitorIf>(HardwareMonitorNames::Service, HardwareMonitorNames::Path);
}

std::shared_ptr<ComOrvexSysmanagerMdnsInterface> createMdnsIf()
{
    return create<ComOrvexSysmanagerMdnsInterface>(BusNames::SysManager, SysManagerPaths::Mdns);
}
