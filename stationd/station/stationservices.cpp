#include "stationservices.h"

#include "automationmodbustcpregister.h"
#include "backend.h"
#include "constants.h"
#include "dbusmanager.h"
#include "dbusmeter.h"
#include "diagnosticshandler.h"
#include "embeddedstation.h"
#include "firmwareupgrade.h"
#include "knairmeter.h"
#include "knduzconnection.h"
#include "knhomepowercontroller.h"
#include "knpowercontroller.h"
#include "ledmanagerconnection.h"
#include "metervalues.h"
#include "modbustcpserver.h"
#include "schedulemanager.h"
#include "sessionmanager.h"
#include "simplepowercontroller.h"
#include "stationsetting.h"
#include "sysmanagercalls.h"

#include <QPointer>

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
    static StationServices fallback;
    StationServices* services = installed();
    return services ? *services : fallback;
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

namespace {
// Values of the main meter stay readable this long, s.
constexpr int HomeMeterTimeout = 30;
const QString HomeMeterPath = QStringLiteral("modbus/1/222");

std::unique_ptr<kirnet::energy_meter::EnergyMeter> createHomeMeter()
{
    const QString type = stationSetting(Setting::KNHomeMeterType).toString();
    if (type.compare(QLatin1String("knair"), Qt::CaseInsensitive) == 0)
        return std::make_unique<kirnet::energy_meter::KnAirMeter>(HomeMeterTimeout, QString());
    return std::make_unique<kirnet::energy_meter::DbusMeter>(HomeMeterPath, HomeMeterTimeout);
}
} // namespace

std::unique_ptr<LocalPowerController>
StationServices::createPowerController(KirnetType mode, int fuse, const QList<Outlet*>& outlets,
                                       QObject* station)
{
    if (mode == KirnetType::FullBalancing)
        return std::make_unique<KnPowerController>(fuse, outlets, nullptr,
                                                   KnDuzConnection::create(nullptr));
    if (mode == KirnetType::HomeBalancing) {
        // The station owns the controller, so it outlives every alarm the controller raises.
        QPointer<EmbeddedStation> owner = qobject_cast<EmbeddedStation*>(station);
        KnHomePowerController::StationAlarms alarms{
            [owner](Alarms::AlarmType type, const QString& info) {
                if (owner)
                    owner->raiseAlarm(type, info);
            },
            [owner](Alarms::AlarmType type) {
                if (owner)
                    owner->clearAlarm(type);
            },
        };
        return std::make_unique<KnHomePowerController>(fuse, outlets, createHomeMeter(),
                                                       std::move(alarms));
    }
    return std::make_unique<SimplePowerController>(fuse, outlets);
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

ModbusTCPRegister* StationServices::createAutomationRegisters(EmbeddedStation& station)
{
    if (!m_automationRegisters) {
        m_automationRegisters = std::make_unique<AutomationModbusTCPRegister>(
            [&station](int port) { return station.outlet(port); },
            [&station] { emit station.rescheduleNeeded(); });
    }
    return m_automationRegisters.get();
}

bool StationServices::addModbusTcpRegisters(ModbusTCPRegister* block)
{
    if (!m_modbusTcpServer) {
        if (!block)
            return false;
        m_modbusTcpServer = std::make_unique<ModbusTCPServer>(block);
        return true;
    }
    return m_modbusTcpServer->addRegisters(block);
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

void StationServices::clearTxProfiles(int port)
{
    if (ScheduleManager* schedules = ScheduleManager::active())
        schedules->clearTxProfiles(port);
}

int StationServices::scheduleLimit(int connector)
{
    const ScheduleManager* schedules = ScheduleManager::active();
    return schedules ? schedules->scheduleLimit(connector) : Constants::NoLimitCurrent;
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

void StationServices::setTransactionStart(int port, const QDateTime& start)
{
    if (ScheduleManager* schedules = ScheduleManager::active())
        schedules->setTransactionStart(port, start);
}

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
    if (const ScheduleManager* schedules = ScheduleManager::active()) {
        const Energy limit = schedules->sessionEnergyLimit(port);
        if (!limit.isValid() || limit.wattHours() <= 0)
            return std::nullopt;
        return limit.wattHours();
    }
    const qint64 kWh = stationSetting(port == 1 ? Setting::Outlet1SessionEnergyLimit
                                                : Setting::Outlet2SessionEnergyLimit)
                           .toInt();
    if (kWh <= 0)
        return std::nullopt;
    return int(std::min<qint64>(kWh * 1000, std::numeric_limits<int>::max()));
}
