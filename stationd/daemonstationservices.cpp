/*
 * Connects the station to the daemon's areas above it: it picks the power controller for a
 * load-balancing mode, keeps the Modbus TCP server and the schedule manager, and passes session
 * events on to the session manager. A schedule manager is built for a station in attachSchedules
 * and dropped by _detachSchedules, which also runs on destruction and when that station is
 * destroyed. The session manager is held by a guarded pointer that is tested before a session call
 * is passed on, so without one those calls do nothing or give a default answer. The schedule calls
 * likewise cope with having no manager.
 */
#include "daemonstationservices.h"

#include "automationmodbustcpregister.h"
#include "backend.h"
#include "constants.h"
#include "dbusmeter.h"
#include "embeddedstation.h"
#include "knairmeter.h"
#include "knduzconnection.h"
#include "knhomepowercontroller.h"
#include "knpowercontroller.h"
#include "metervalues.h"
#include "modbustcpserver.h"
#include "outletstatemachine.h"
#include "schedulemanager.h"
#include "sessionmanager.h"
#include "simplepowercontroller.h"
#include "stationsetting.h"

#include <QPointer>

namespace {
// Values of the main meter stay readable this long, s.
constexpr int HomeMeterTimeout = 30;
const QString HomeMeterPath = QStringLiteral("modbus/1/222");

// The setting is compared without regard to case, so "KNAIR" and "knair" both select the
// KnAirMeter. Any other text, an empty one included, falls through to the meter at HomeMeterPath.
std::unique_ptr<kirnet::energy_meter::EnergyMeter> createHomeMeter()
{
    const QString type = stationSetting(Setting::KNHomeMeterType).toString();
    if (type.compare(QLatin1String("knair"), Qt::CaseInsensitive) == 0)
        return std::make_unique<kirnet::energy_meter::KnAirMeter>(HomeMeterTimeout, QString());
    return std::make_unique<kirnet::energy_meter::DbusMeter>(HomeMeterPath, HomeMeterTimeout);
}
} // namespace

DaemonStationServices::DaemonStationServices() = default;

DaemonStationServices::DaemonStationServices(SessionManager& sessions)
    : m_sessions(&sessions)
{}

void DaemonStationServices::setSessionManager(SessionManager* sessions)
{
    m_sessions = sessions;
}

DaemonStationServices::~DaemonStationServices()
{
    // Detaching clears the station's pointer to the manager and cuts the destroyed connection,
    // whose lambda holds this object. The members then go in reverse order of declaration, so the
    // Modbus server is gone before the automation block.
    _detachSchedules();
}

std::unique_ptr<PowerControl>
DaemonStationServices::createPowerController(KirnetType mode, int fuse,
                                             const QList<Outlet*>& outlets, QObject* station)
{
    if (mode == KirnetType::FullBalancing)
        return std::make_unique<KnPowerController>(fuse, outlets, nullptr,
                                                   KnDuzConnection::create(nullptr));
    if (mode == KirnetType::HomeBalancing) {
        // The station owns the controller, so it outlives every alarm the controller raises.
        QPointer<EmbeddedStation> owner = qobject_cast<EmbeddedStation*>(station);
        // Both lambdas test the guarded pointer, so an alarm is dropped when the station object is
        // not an EmbeddedStation (the cast gives null) or has already been destroyed.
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
    // Modes other than the two above end here, so the caller gets a controller for any mode.
    return std::make_unique<SimplePowerController>(fuse, outlets);
}

std::unique_ptr<ChargeControl>
DaemonStationServices::createChargeControl(const ChargeControl::Setup& setup)
{
    // Null is passed when no session manager is set or it has been destroyed.
    return OutletStateMachine::create(setup, m_sessions.data());
}

ModbusTCPRegister* DaemonStationServices::createAutomationRegisters(EmbeddedStation& station)
{
    // Built on the first call and returned again afterwards, so the pointer stays valid as long as
    // this object. The block is given two callbacks instead of the station: one finds an outlet by
    // port, the other asks for rescheduling.
    if (!m_automationRegisters) {
        m_automationRegisters = std::make_unique<AutomationModbusTCPRegister>(
            [&station](int port) { return station.outlet(port); },
            [&station] { emit station.rescheduleNeeded(); });
    }
    return m_automationRegisters.get();
}

bool DaemonStationServices::addModbusTcpRegisters(ModbusTCPRegister* block)
{
    if (!m_modbusTcpServer) {
        // The server is constructed around its first block, so a null one starts nothing.
        if (!block)
            return false;
        m_modbusTcpServer = std::make_unique<ModbusTCPServer>(block);
        return true;
    }
    if (m_modbusTcpServer->addRegisters(block))
        return true;
    // Two blocks on the same addresses: one of them no client can reach, which the site's
    // configuration must say.
    const QString conflict = m_modbusTcpServer->conflict();
    // The alarm needs both a station and a conflict text; otherwise the refusal shows only in the
    // return value.
    if (EmbeddedStation* station = EmbeddedStation::instance(); station && !conflict.isEmpty())
        station->raiseAlarm(Alarms::AlarmType::KnConfiguration, conflict);
    return false;
}

void DaemonStationServices::attachSchedules(EmbeddedStation& station)
{
    // This must come before the new manager is stored. It cuts the destroyed connection of the old
    // station, whose end would otherwise throw away the new station's manager.
    _detachSchedules();
    m_schedules = std::make_unique<ScheduleManager>();
    m_scheduledStation = &station;
    station.setScheduleManager(m_schedules.get());
    QObject::connect(m_schedules.get(), &ScheduleManager::updatedSchedules, &station,
                     &EmbeddedStation::applyScheduleLimits);
    // The manager goes with its station, as it did as the station's member.
    m_scheduledStationGone = QObject::connect(&station, &QObject::destroyed, &station, [this] {
        // The destroyed signal comes from the QObject destructor, when the EmbeddedStation part no
        // longer exists. Clearing the pointer first keeps _detachSchedules from calling
        // setScheduleManager on it.
        m_scheduledStation = nullptr;
        _detachSchedules();
    });
}

void DaemonStationServices::_detachSchedules()
{
    // Repeated calls are harmless, as disconnecting an empty or already cut connection does
    // nothing. The station gives up its pointer before the reset deletes the manager, so it is
    // never left pointing at a deleted one.
    QObject::disconnect(m_scheduledStationGone);
    if (m_scheduledStation)
        m_scheduledStation->setScheduleManager(nullptr);
    m_scheduledStation = nullptr;
    m_schedules.reset();
}

void DaemonStationServices::loadChargingProfiles()
{
    if (m_schedules)
        m_schedules->loadTxDefaultAndChargePointMaxProfiles();
}

void DaemonStationServices::clearTxProfiles(int port)
{
    if (m_schedules)
        m_schedules->clearTxProfiles(port);
}

int DaemonStationServices::scheduleLimit(int connector)
{
    // Having no schedule manager means no restriction, not a limit of 0 A.
    return m_schedules ? m_schedules->scheduleLimit(connector) : Constants::NoLimitCurrent;
}

void DaemonStationServices::setTransactionStart(int port, const QDateTime& start)
{
    if (m_schedules)
        m_schedules->setTransactionStart(port, start);
}

std::optional<int> DaemonStationServices::sessionEnergyLimitWh(int port)
{
    if (const ScheduleManager* schedules = m_schedules.get()) {
        const Energy limit = schedules->sessionEnergyLimit(port);
        // An invalid limit and one of zero or less both count as no limit: 0 Wh gives nullopt,
        // 5000 Wh gives 5000.
        if (!limit.isValid() || limit.wattHours() <= 0)
            return std::nullopt;
        return limit.wattHours();
    }
    // Reached only without a schedule manager; one that has no limit for the port has already
    // answered nullopt.
    return StationServices::sessionEnergyLimitWh(port);
}

void DaemonStationServices::evseAuthorized(int port)
{
    if (m_sessions)
        m_sessions->notifyEvseAuthorized(port);
}

QList<ChargeSession> DaemonStationServices::activeSessions()
{
    return m_sessions ? m_sessions->activeSessions() : QList<ChargeSession>();
}

ChargeSession DaemonStationServices::takeRestartSession(int port)
{
    // Without a session manager the caller gets a default-constructed session.
    return m_sessions ? m_sessions->takeRestartSession(port) : ChargeSession();
}

void DaemonStationServices::registerSessionStart(ChargeSession& session)
{
    if (m_sessions)
        m_sessions->registerStart(session);
}

void DaemonStationServices::registerSessionStop(ChargeSession& session)
{
    if (m_sessions)
        m_sessions->registerStop(session);
}

void DaemonStationServices::updateSession(const ChargeSession& session)
{
    if (m_sessions)
        m_sessions->updateSession(session);
}

void DaemonStationServices::updateSessionProgress(const ChargeSession& session)
{
    if (m_sessions)
        m_sessions->updateSessionProgress(session);
}

void DaemonStationServices::sendTransactionMeterValues(Backend& backend,
                                                       const ChargeSession& session,
                                                       const MeterValues& values)
{
    // Starts as the session's own transaction; mustKeepMeterValues gets its address and can
    // replace it. Without a session manager that call is skipped and the session's number is used.
    int transaction = session.ocppTransaction();
    if (m_sessions && m_sessions->mustKeepMeterValues(backend, session, &transaction)) {
        // A kept value is handed over in the backend's own encoding and is not sent now, hence the
        // return.
        m_sessions->keepMeterValue(session, backend.encodeMeterValue(values));
        return;
    }
    sendWithTransaction(backend, values, transaction);
}

bool DaemonStationServices::sessionLimitReached()
{
    return m_sessions && m_sessions->sessionLimitReached();
}

void DaemonStationServices::reportRunningCost(int port, double cost, const RunningCostInfo& info)
{
    if (m_sessions)
        m_sessions->reportRunningCost(port, cost, info);
}

void DaemonStationServices::clearRunningCost(int port)
{
    if (m_sessions)
        m_sessions->clearRunningCost(port);
}

void DaemonStationServices::reportFinalCost(int port, const CostInformationTypes::FinalCost& cost)
{
    if (m_sessions)
        m_sessions->reportFinalCost(port, cost);
}
