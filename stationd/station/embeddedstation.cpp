#include "embeddedstation.h"

#include "authorizationhandler.h"
#include "backend.h"
#include "chargestate.h"
#include "embeddedoutlet.h"
#include "localpowercontroller.h"
#include "logging.h"
#include "stationservices.h"
#include "stationsetting.h"
#include "sysmanagercalls.h"
#include "systemdnotify.h"

#include <QState>
#include <QStateMachine>
#include <QTimer>
#include <QUuid>

namespace {
constexpr int WatchdogIntervalMs = 5000;
constexpr int BackendConnectionIntervalMs = 60000;
constexpr int HeartbeatIntervalMs = 30000;
constexpr int DailyHeartbeatIntervalMs = 86400000;
constexpr int OutletsUpdateIntervalMs = 180000;
constexpr int MaxOutlets = 2;
constexpr int ModbusTcpPort = 502;
const QString StationAvailability = QStringLiteral("0.");

QStringList firmwareAndSerial()
{
    return {QStringLiteral("fw=") + stationSetting(Setting::FirmwareVersion).toString(),
            QStringLiteral("serialno=") + stationSetting(Setting::SerialNo).toString()};
}

QTimer* makeTimer(QObject* parent, int intervalMs)
{
    auto* timer = new QTimer(parent);
    if (intervalMs > 0)
        timer->setInterval(intervalMs);
    return timer;
}
} // namespace

EmbeddedStation::EmbeddedStation(QObject* parent)
    : QObject(parent)
{
    qCDebug(lcStation) << "EmbeddedStation";

    m_watchdogTimer = makeTimer(this, WatchdogIntervalMs);
    connect(m_watchdogTimer, &QTimer::timeout, this, &EmbeddedStation::_notifyWatchdog);
    m_watchdogTimer->start();

    // The central-system link drives these; they stay stopped until it does.
    m_backendConnectionTimer = makeTimer(this, BackendConnectionIntervalMs);
    m_heartbeatTimer = makeTimer(this, HeartbeatIntervalMs);
    m_dailyHeartbeatTimer = makeTimer(this, DailyHeartbeatIntervalMs);
    m_onlineTimer = makeTimer(this, 0);

    m_stateMachine = new QStateMachine(this);
    m_stateUnregistered = new QState(m_stateMachine);
    m_stateRunning = new QState(m_stateMachine);
    connect(m_stateRunning, &QState::entered, this, [this] { m_hasBeenRegistered = true; });
    m_stateMachine->setInitialState(m_stateUnregistered);
    m_stateMachine->start();

    m_stationIdentity = QUuid::createUuid().toString(QUuid::WithBraces);

    StationServices& services = StationServices::instance();
    if (stationSetting(Setting::AutomationModbusTCPEnable).toBool()) {
        registerModbusTcpServerRegisters(services.createAutomationRegisters());
        services.publishMdnsService(
            StationServices::ModbusTcpService,
            stationSetting(Setting::ChargeBoxIdentity).toString(), ModbusTcpPort,
            QStringList{QStringLiteral("service=modbus")} + firmwareAndSerial());
    }

    if (stationSetting(Setting::AutomationMqttEnabled).toBool()) {
        m_homeAutomation = services.createHomeAutomation();
        qCInfo(lcStation) << "EmbeddedStation"
                          << "Starting MQTT broker for Home Automation";
        services.startMqttBroker(1);
    }

    _initOutlets();

    QTimer::singleShot(DeferredSetupDelayMs, this, &EmbeddedStation::_setupPowerController);

    if (stationSetting(Setting::AdhocWebPaymentsEnabled).toBool()) {
        qCInfo(lcStation) << "EmbeddedStation"
                          << "Starting Qr code handling";
        m_qrHandler = services.createQrHandler(int(m_outlets.size()));
    }
}

// The outlets are children and go with the QObject; the power controller holds their addresses,
// so it goes first.
EmbeddedStation::~EmbeddedStation()
{
    m_powerController.reset();
    m_homeAutomation.reset();
}

EmbeddedStation* EmbeddedStation::instance()
{
    static EmbeddedStation station;
    return &station;
}

void EmbeddedStation::_initOutlets()
{
    const int size = stationSetting(Setting::OutletSize).toInt();
    if (size < 1)
        return;

    const int count = std::min(size, MaxOutlets);
    for (int port = 1; port <= count; ++port) {
        auto* created = new EmbeddedOutlet(this, port);
        addOutlet(created);
        connect(created, &EmbeddedOutlet::outletStateChanged, this,
                &EmbeddedStation::_handleOutletsStateChange);
        if (m_homeAutomation) {
            m_homeAutomation->addOutlet(created);
            // Only the first outlet's changes trigger a report; each report covers both.
            if (port == 1) {
                connect(created, &EmbeddedOutlet::outletStateChanged, this,
                        [this](int changedPort, EvseManagerTypes::ChargeState state) {
                            if (m_homeAutomation)
                                m_homeAutomation->reportEVSEs(changedPort, state);
                        });
            }
        }
        if (port == 1) {
            m_outletsUpdateTimer = makeTimer(this, OutletsUpdateIntervalMs);
            connect(m_outletsUpdateTimer, &QTimer::timeout, this,
                    &EmbeddedStation::_updateOutletsTimeout);
            m_outletsUpdateTimer->start();
        }
    }

    if (size > MaxOutlets)
        qCCritical(lcStation) << "_initOutlets"
                              << "Unsupported amount of outlets detected:" << size;
}

void EmbeddedStation::_setupPowerController()
{
    const KirnetType mode = stationSetting(Setting::LocalController).toKirnetType();
    const int fuse = stationSetting(Setting::Fuse).toInt();
    StationServices& services = StationServices::instance();

    switch (mode) {
    case KirnetType::FullBalancing:
        qCInfo(lcStation) << "Using full Kirnet Balancing";
        m_powerController = services.createPowerController(mode, fuse, outlets(), this);
        services.publishMdnsService(StationServices::ChargeStationService,
                                    stationSetting(Setting::ChargeBoxIdentity).toString(), 0,
                                    firmwareAndSerial());
        break;
    case KirnetType::HomeBalancing:
        qCInfo(lcStation) << "Using home Kirnet Balancing";
        m_powerController = services.createPowerController(mode, fuse, outlets(), this);
        if (m_homeAutomation)
            m_homeAutomation->setPowerController(m_powerController.get());
        break;
    case KirnetType::LocalBalancing:
    default:
        qCInfo(lcStation) << "Using Local Balancing";
        m_powerController =
            services.createPowerController(KirnetType::LocalBalancing, fuse, outlets(), this);
        break;
    }

    // Nothing may charge until the delayed start of charging sets the real limit.
    if (m_powerController)
        m_powerController->setCurrentMaxProfile(0);
}

void EmbeddedStation::enable()
{
    setOperative();
    for (Outlet* each : std::as_const(m_outlets))
        each->enable();
}

void EmbeddedStation::setInoperative()
{
    QStringList entries = stationSetting(Setting::Availability).toStringList();
    for (QString& entry : entries) {
        if (entry.trimmed().startsWith(StationAvailability))
            entry = StationAvailability + QStringLiteral("Inoperative");
    }
    if (ConfigurationManager* manager = ConfigurationManager::instance())
        manager->setValue(Setting::Availability, entries);
}

void EmbeddedStation::setOperative()
{
    QStringList entries = stationSetting(Setting::Availability).toStringList();
    for (QString& entry : entries) {
        if (entry.trimmed().startsWith(StationAvailability))
            entry = StationAvailability + QStringLiteral("Operative");
    }
    if (ConfigurationManager* manager = ConfigurationManager::instance())
        manager->setValue(Setting::Availability, entries);
}

bool EmbeddedStation::isOperative()
{
    const QStringList entries = stationSetting(Setting::Availability).toStringList();
    for (const QString& entry : entries) {
        if (entry.trimmed().startsWith(StationAvailability))
            return entry.trimmed() == StationAvailability + QStringLiteral("Operative");
    }
    return true;
}

bool EmbeddedStation::hasOperativeOutlet()
{
    if (m_outlets.isEmpty())
        return true;
    for (Outlet* each : std::as_const(m_outlets)) {
        if (each->isOperative())
            return true;
    }
    return false;
}

QString EmbeddedStation::stationIdentity()
{
    return m_stationIdentity;
}

void EmbeddedStation::setStationIdentity(const QString& identity)
{
    m_stationIdentity = identity;
}

bool EmbeddedStation::reboot()
{
    // The reboot sequence (outlets stopped, sessions closed) is not in place yet; reporting
    // success would leave the caller waiting for a reboot that never comes.
    qCWarning(lcStation) << "reboot"
                         << "Reboot not available";
    return false;
}

void EmbeddedStation::upgradeFirmware(const QString& url)
{
    StationServices& services = StationServices::instance();
    services.clearSoftwareCache();
    clearCoreDumps();
    services.upgradeFirmware(url);
}

QList<Outlet*> EmbeddedStation::outlets()
{
    return m_outlets;
}

Outlet* EmbeddedStation::outlet(int port)
{
    if (port < 1 || port > m_outlets.size())
        return nullptr;
    return m_outlets.at(port - 1);
}

void EmbeddedStation::addOutlet(Outlet* outlet)
{
    if (!outlet)
        return;
    m_outlets.append(outlet);
}

Backend* EmbeddedStation::backend()
{
    if (!m_backend)
        qCCritical(lcStation) << "No Backend";
    return m_backend.data();
}

void EmbeddedStation::setBackend(Backend* backend)
{
    m_backend = backend;
}

int EmbeddedStation::heartbeatInterval() const
{
    return m_heartbeatTimer->interval() / 1000;
}

void EmbeddedStation::setHeartbeatInterval(int heartbeatInterval)
{
    if (heartbeatInterval > 0)
        m_heartbeatTimer->setInterval(heartbeatInterval * 1000);
}

bool EmbeddedStation::isChargeInProgress()
{
    for (Outlet* each : std::as_const(m_outlets)) {
        if (isOccupied(each->chargeState()))
            return true;
    }
    return false;
}

void EmbeddedStation::setUnlockConnectorOnEVSideDisconnect(bool value)
{
    m_connection.UnlockConnectorOnEVSideDisconnect(value);
}

void EmbeddedStation::setLightIntensity(int intensity)
{
    StationServices& services = StationServices::instance();
    for (int port = 1; port <= MaxOutlets; ++port)
        services.setOutletBrightness(port, intensity);
    AuthorizationHandler::instance().setRfidBrightness(intensity);
}

void EmbeddedStation::setConnectionTimeOut(unsigned seconds)
{
    // The outlets' charge-state machines take it once they exist; until then the outlet
    // daemon's own time-out applies.
    qCDebug(lcStation) << "setConnectionTimeOut" << seconds;
}

void EmbeddedStation::indicate(IndicationType indication)
{
    m_connection.Indicate(0, indication);
}

void EmbeddedStation::indicate(uchar port, IndicationType indication)
{
    m_connection.Indicate(port, indication);
}

void EmbeddedStation::registerModbusTcpServerRegisters(ModbusTCPRegister* block)
{
    StationServices& services = StationServices::instance();
    if (!m_modbusTcpServerStarted) {
        m_modbusTcpServerStarted = services.addModbusTcpRegisters(block);
        return;
    }
    if (!services.addModbusTcpRegisters(block))
        qCCritical(lcStation) << "registerModbusTcpServerRegisters"
                              << "Failed to add registers!";
}

void EmbeddedStation::reloadQrCodeParameters()
{
    if (!m_qrHandler)
        return;
    qCInfo(lcStation) << "reloadQrCodeParameters"
                      << "reloading Qr codes";
    m_qrHandler->reload();
}

void EmbeddedStation::_notifyWatchdog()
{
    SystemdNotify::watchdog();
}

void EmbeddedStation::_handleOutletsStateChange(int, EvseManagerTypes::ChargeState) {}

void EmbeddedStation::_updateOutletsTimeout() {}
