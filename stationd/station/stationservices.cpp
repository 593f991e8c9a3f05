#include "stationservices.h"

#include "backend.h"
#include "constants.h"
#include "dbusmanager.h"
#include "diagnosticshandler.h"
#include "firmwareupgrade.h"
#include "ledmanagerconnection.h"
#include "metervalues.h"
#include "powercontrol.h"
#include "sessionmanager.h"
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

void StationServices::evseAuthorized(int port)
{
    if (SessionManager* sessions = SessionManager::instance())
        sessions->notifyEvseAuthorized(port);
}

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
    SessionManager* sessions = SessionManager::instance();
    return sessions ? sessions->activeSessions() : QList<ChargeSession>();
}

ChargeSession StationServices::takeRestartSession(int port)
{
    SessionManager* sessions = SessionManager::instance();
    return sessions ? sessions->takeRestartSession(port) : ChargeSession();
}

qint64 StationServices::programUptimeSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            ProgramStart)
        .count();
}

void StationServices::registerSessionStart(ChargeSession& session)
{
    if (SessionManager* sessions = SessionManager::instance())
        sessions->registerStart(session);
}

void StationServices::registerSessionStop(ChargeSession& session)
{
    if (SessionManager* sessions = SessionManager::instance())
        sessions->registerStop(session);
}

void StationServices::updateSession(const ChargeSession& session)
{
    if (SessionManager* sessions = SessionManager::instance())
        sessions->updateSession(session);
}

void StationServices::updateSessionProgress(const ChargeSession& session)
{
    if (SessionManager* sessions = SessionManager::instance())
        sessions->updateSessionProgress(session);
}

void StationServices::sendTransactionMeterValues(Backend& backend, const ChargeSession& session,
                                                 const MeterValues& values)
{
    SessionManager* sessions = SessionManager::instance();
    int transaction = session.ocppTransaction();
    if (sessions && sessions->mustKeepMeterValues(backend, session, &transaction)) {
        sessions->keepMeterValue(session, backend.encodeMeterValue(values));
        return;
    }
    if (transaction == 0)
        return;
    MeterValues sent = values;
    sent.setTransactionId(transaction);
    backend.sendMeterValues(sent);
}

bool StationServices::sessionLimitReached()
{
    SessionManager* sessions = SessionManager::instance();
    return sessions && sessions->sessionLimitReached();
}

void StationServices::setTransactionStart(int, const QDateTime&) {}

void StationServices::reportRunningCost(int port, double cost, const RunningCostInfo& info)
{
    if (SessionManager* sessions = SessionManager::instance())
        sessions->reportRunningCost(port, cost, info);
}

void StationServices::clearRunningCost(int port)
{
    if (SessionManager* sessions = SessionManager::instance())
        sessions->clearRunningCost(port);
}

void StationServices::reportFinalCost(int port, const CostInformationTypes::FinalCost& cost)
{
    if (SessionManager* sessions = SessionManager::instance())
        sessions->reportFinalCost(port, cost);
}

std::optional<int> StationServices::sessionEnergyLimitWh(int port)
{
    const qint64 kWh = stationSetting(port == 1 ? Setting::Outlet1SessionEnergyLimit
                                                : Setting::Outlet2SessionEnergyLimit)
                           .toInt();
    if (kWh <= 0)
        return std::nullopt;
    return int(std::min<qint64>(kWh * 1000, std::numeric_limits<int>::max()));
}
