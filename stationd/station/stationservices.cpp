#include "stationservices.h"

#include "backend.h"
#include "constants.h"
#include "dbusmanager.h"
#include "diagnosticshandler.h"
#include "firmwareupgrade.h"
#include "ledmanagerconnection.h"
#include "metervalues.h"
#include "powercontrol.h"
#include "stationsetting.h"
#include "sysmanagercalls.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {
// Taken while the program loads, before anything of the station exists.
const std::chrono::steady_clock::time_point ProgramStart = std::chrono::steady_clock::now();

StationServices*& installed()
{
    static StationServices* services = nullptr;
    return services;
}
} // namespace

StationServices::StationServices() = default;
StationServices::~StationServices() = default;

StationServices& StationServices::instance()
{
    StationServices* services = installed();
    if (!services)
        qFatal("The station's services are used before the start-up installed them");
    return *services;
}

void StationServices::setInstance(StationServices* services)
{
    installed() = services;
}

QString StationServices::mdnsTypeName(MdnsServiceType type)
{
    return mdns::serviceTypeString(type);
}

void StationServices::publishMdnsService(MdnsServiceType type, const QString& name, int port,
                                         const QStringList& txt)
{
    mdns::MDnsService::instance().publishService(type, name, quint16(port), txt);
}

bool StationServices::startMqttBroker(int security)
{
    return ::startMqttBroker(security);
}

// Without the smart-charging area the station has no power controller.
std::unique_ptr<PowerControl>
StationServices::createPowerController(KirnetType, int, const QList<Outlet*>&, QObject*)
{
    return {};
}

// Without the smart-charging area an outlet has no charge-mode machine.
std::unique_ptr<ChargeControl> StationServices::createChargeControl(const ChargeControl::Setup&)
{
    return {};
}

namespace {
StationServices::HomeAutomationFactory g_homeAutomationFactory = nullptr;
} // namespace

void StationServices::setHomeAutomationFactory(HomeAutomationFactory factory)
{
    g_homeAutomationFactory = factory;
}

std::unique_ptr<HomeAutomation> StationServices::createHomeAutomation()
{
    return g_homeAutomationFactory ? g_homeAutomationFactory() : nullptr;
}

std::unique_ptr<QrHandler> StationServices::createQrHandler(int outlets)
{
    return std::make_unique<QrHandler>(outlets);
}

// Without the site-link area there is no Modbus TCP server.
ModbusTCPRegister* StationServices::createAutomationRegisters(EmbeddedStation&)
{
    return nullptr;
}

bool StationServices::addModbusTcpRegisters(ModbusTCPRegister*)
{
    return false;
}

void StationServices::clearSoftwareCache()
{
    FirmwareUpgrade::clearSwCache();
}

void StationServices::upgradeFirmware(const QString& url)
{
    FirmwareUpgrade::instance().upgradeFirmware(url);
}

int StationServices::firmwareState()
{
    return int(FirmwareUpgrade::instance().state());
}

int StationServices::diagnosticsState()
{
    return int(DiagnosticsHandler::instance().state());
}

void StationServices::indicateOutlet(int port, int indication)
{
    LedManagerConnection::instance().indicateOutlet(port, indication);
}

void StationServices::setOutletState(int port, int chargeState)
{
    LedManagerConnection::instance().setOutletState(port, chargeState);
}

void StationServices::setOutletBrightness(int port, int brightness)
{
    LedManagerConnection::instance().setOutletBrightness(port, brightness);
}

// Without the session manager nobody hears of the sessions.
void StationServices::evseAuthorized(int) {}

// Without the smart-charging area there are no schedules.
void StationServices::attachSchedules(EmbeddedStation&) {}

void StationServices::loadChargingProfiles() {}

void StationServices::clearTxProfiles(int) {}

int StationServices::scheduleLimit(int)
{
    return Constants::NoLimitCurrent;
}

QList<ChargeSession> StationServices::activeSessions()
{
    return {};
}

ChargeSession StationServices::takeRestartSession(int)
{
    return {};
}

qint64 StationServices::programUptimeSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            ProgramStart)
        .count();
}

void StationServices::registerSessionStart(ChargeSession&) {}

void StationServices::registerSessionStop(ChargeSession&) {}

void StationServices::updateSession(const ChargeSession&) {}

void StationServices::updateSessionProgress(const ChargeSession&) {}

void StationServices::sendTransactionMeterValues(Backend& backend, const ChargeSession& session,
                                                 const MeterValues& values)
{
    sendWithTransaction(backend, values, session.ocppTransaction());
}

void StationServices::sendWithTransaction(Backend& backend, const MeterValues& values,
                                          int transaction)
{
    if (transaction == 0)
        return;
    MeterValues sent = values;
    sent.setTransactionId(transaction);
    backend.sendMeterValues(sent);
}

bool StationServices::sessionLimitReached()
{
    return false;
}

void StationServices::setTransactionStart(int, const QDateTime&) {}

void StationServices::reportRunningCost(int, double, const RunningCostInfo&) {}

void StationServices::clearRunningCost(int) {}

void StationServices::reportFinalCost(int, const CostInformationTypes::FinalCost&) {}

std::optional<int> StationServices::sessionEnergyLimitWh(int port)
{
    const qint64 kWh = stationSetting(port == 1 ? Setting::Outlet1SessionEnergyLimit
                                                : Setting::Outlet2SessionEnergyLimit)
                           .toInt();
    if (kWh <= 0)
        return std::nullopt;
    return int(std::min<qint64>(kWh * 1000, std::numeric_limits<int>::max()));
}
