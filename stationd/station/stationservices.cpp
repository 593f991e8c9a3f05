#include "stationservices.h"

#include "dbusmanager.h"
#include "localpowercontroller.h"
#include "sessionmanager.h"
#include "sysmanagercalls.h"

#include "comorvexsysmanagermdnsinterface.h"

#include <chrono>

namespace {
// Taken while the program loads, before anything of the station exists.
const std::chrono::steady_clock::time_point ProgramStart = std::chrono::steady_clock::now();

StationServices*& installed()
{
    static StationServices* services = nullptr;
    return services;
}
} // namespace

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
    switch (type) {
    case ModbusTcpService:
        return QStringLiteral("_modbus._tcp");
    case ChargeStationService:
        return QStringLiteral("_cs._tcp");
    }
    return QString();
}

void StationServices::publishMdnsService(MdnsServiceType type, const QString& name, int port,
                                         const QStringList& txt)
{
    DBusManager::instance().mdns().PublishService(name, mdnsTypeName(type), ushort(port), txt);
}

bool StationServices::startMqttBroker(int security)
{
    return ::startMqttBroker(security);
}

std::unique_ptr<LocalPowerController>
StationServices::createPowerController(KirnetType mode, int fuse, const QList<Outlet*>& outlets,
                                       QObject*)
{
    return std::make_unique<LocalPowerController>(mode, fuse, outlets);
}

std::unique_ptr<HomeAutomation> StationServices::createHomeAutomation()
{
    return nullptr;
}

std::unique_ptr<QrHandler> StationServices::createQrHandler(int)
{
    return nullptr;
}

ModbusTCPRegister* StationServices::createAutomationRegisters()
{
    return nullptr;
}

bool StationServices::addModbusTcpRegisters(ModbusTCPRegister* block)
{
    return block != nullptr;
}

void StationServices::clearSoftwareCache() {}

void StationServices::upgradeFirmware(const QString&) {}

void StationServices::indicateOutlet(int, int) {}

void StationServices::setOutletState(int, int) {}

void StationServices::setOutletBrightness(int, int) {}

void StationServices::evseAuthorized(int) {}

void StationServices::clearTxProfiles(int) {}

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
