#include "vantrel.h"

#include "authorizationhandler.h"
#include "busconnectionwatch.h"
#include "busnames.h"
#include "chargingprofile.h"
#include "configurationmanager.h"
#include "daemonlinks.h"
#include "daemonsetupservices.h"
#include "daemonstationservices.h"
#include "databasemanager.h"
#include "dbusmanager.h"
#include "diagnosticshandler.h"
#include "embeddedstation.h"
#include "emsconnection.h"
#include "externallimit.h"
#include "firmwareserver.h"
#include "firmwareupgrade.h"
#include "homeautomation.h"
#include "kncontroller.h"
#include "knduzconnectionmqtt.h"
#include "ledmanagerconnection.h"
#include "logging.h"
#include "logmanager.h"
#include "mdnsservice.h"
#include "metervaluestore.h"
#include "mildbmanager.h"
#include "modbuslimitcontrol.h"
#include "modbustcptimings.h"
#include "ocpptimings.h"
#include "outlettimings.h"
#include "platformenvironment.h"
#include "rfiddaemondriver.h"
#include "schedulemanager.h"
#include "sessiondbmanager.h"
#include "sessionmanager.h"
#include "sessionsettings.h"
#include "sitelinktimings.h"
#include "startoptions.h"
#include "stationports.h"
#include "storagehealth.h"
#include "sysmanagercalls.h"
#include "sysmanagerproperties.h"
#include "systemclock.h"
#include "tokendbmanager.h"

#include <QtGlobal>

#include <algorithm>

#ifndef VT_VERSION
#define VT_VERSION ""
#endif

namespace {

// No alarm of the list names storage; the generic one stands for a store that cannot write.
constexpr Alarms::AlarmType StorageAlarm = Alarms::AlarmType::UnknownError;

void printBanner()
{
    qCInfo(lcStation) << "Vantrel Version:" << VT_VERSION;
    qCInfo(lcStation);
    qCInfo(lcStation) << "Station controller of the AC charging station.";
    qCInfo(lcStation) << "Built with Qt" << QT_VERSION_STR << "running on" << qVersion();
    qCInfo(lcStation) << "Build date: " << __DATE__ << "@" << __TIME__;
    qCInfo(lcStation) << "Target board:"
                      << "zev";
}

} // namespace

Vantrel::Vantrel()
    : m_systemClock(std::make_unique<SystemClock>())
{
    SystemClock::install(m_systemClock.get());
}

// Each accessor is withdrawn before its object goes, so that a late caller finds none.
Vantrel::~Vantrel()
{
    m_securityLog.reset();
    KnController::setInstance(nullptr);
    m_loadBalancingController.reset();
    if (m_setupServices)
        m_setupServices->releaseStation();
    EmbeddedStation::setInstance(nullptr);
    m_station.reset();
    AuthorizationHandler::setInstance(nullptr);
    m_authorization.reset();
    StationServices::setInstance(nullptr);
    ConfigurationManager::setStationProvider(nullptr);
    m_stationServices.reset();
    m_importLimitHistory.reset();
    m_sessions.reset();
    m_meterValues.reset();
    m_sessionStationLink.reset();
    m_tokens.reset();
    SessionSettings::setReader(nullptr);
    ConfigurationManager::setInstance(nullptr);
    m_configuration.reset();
    m_setupServices.reset();
    m_sessionTable.reset();
    m_database.reset();
    FirmwareServer::setInstance(nullptr);
    m_firmwareServer.reset();
    FirmwareUpgrade::setInstance(nullptr);
    m_firmwareUpgrade.reset();
    DiagnosticsHandler::setInstance(nullptr);
    m_diagnostics.reset();
    mdns::MDnsService::setInstance(nullptr);
    m_mdns.reset();
    LedManagerConnection::setInstance(nullptr);
    m_leds.reset();
    SysManagerProperties::setInstance(nullptr);
    m_sysManagerProperties.reset();
    StorageHealth::setInstance(nullptr);
    m_storageHealth.reset();
    m_busWatch.reset();
    DBusManager::setInstance(nullptr);
    m_bus.reset();
    SystemClock::install(nullptr);
    m_systemClock.reset();
}

bool Vantrel::claimBus()
{
    m_bus = std::make_unique<DBusManager>();
    DBusManager::setInstance(m_bus.get());
    if (!m_bus->registerServices())
        return false;
    m_busWatch = std::make_unique<BusConnectionWatch>(m_bus->connection());
    return true;
}

void Vantrel::stop()
{
    if (m_station) {
        m_station->storeSessionProgress();
        // A stop or restart of this program is not a stop of charging: the outlet daemon's
        // lease decides what the outlets get until the next run assigns.
        m_station->releaseOutlets();
    }
    // A setting accepted just before the stop is on disk before the managers go.
    if (m_configuration)
        m_configuration->flushPendingSaves();
}

void Vantrel::_buildStation()
{
    if (m_station)
        return;
    m_station = std::make_unique<EmbeddedStation>();
    EmbeddedStation::setInstance(m_station.get());
}

void Vantrel::_buildLoadBalancingController()
{
    if (m_loadBalancingController)
        return;
    m_loadBalancingController = KnController::createForStation();
    KnController::setInstance(m_loadBalancingController.get());
}

int Vantrel::main(const QStringList& arguments)
{
    const StartOptions options = StartOptions::parse(arguments);

    printBanner();
    StationPorts::takeFromEnvironment();
    SiteLinkTimings::scaleFromEnvironment();
    // Tests shorten the central system's time-outs, and the session export's waits with them.
    if (const double scale = Ocpp::OcppTimings::scaleFromEnvironment(); scale < 1.0) {
        SessionTimings timings = SessionManager::timings();
        for (std::chrono::milliseconds* wait :
             {&timings.waitPoll, &timings.retrySecond, &timings.minimumRetry,
              &timings.minimumAnswerTimeout})
            *wait = std::chrono::milliseconds(std::max<qint64>(1, qRound64(wait->count() * scale)));
        SessionManager::setTimings(timings);
    }
    ModbusTcpTimings::scaleFromEnvironment();
    // Tests shorten the back-off of the writes kept while the data disk is full.
    if (const int retryMs = qEnvironmentVariableIntValue("VT_STORAGE_RETRY_MAX_MS"); retryMs > 0) {
        DatabaseManager::setRetryDelays(std::min(retryMs, 1000), retryMs);
        ConfigurationManager::setSaveRetryDelays(std::min(retryMs, 1000), retryMs);
        StorageReserve::setCheckInterval(retryMs);
    }

    // Tests shorten the spacing of a running session's progress stores.
    if (const int progressMs = qEnvironmentVariableIntValue("VT_SESSION_PROGRESS_MS");
        progressMs > 0) {
        OutletTimings timings = OutletTimings::current();
        timings.progressWrite = std::chrono::milliseconds(std::min(progressMs, 10000));
        OutletTimings::set(timings);
    }

    const DatabaseDir databaseDir = resolveDatabaseDir(options);
    if (databaseDir.fallback) {
        qCWarning(lcStation) << "int Vantrel::main(QStringList)"
                             << "Falling back to compiled in database path: " << databaseDir.path;
    }

    m_storageHealth = std::make_unique<StorageHealth>();
    StorageHealth::setInstance(m_storageHealth.get());
    m_sysManagerProperties = std::make_unique<SysManagerProperties>(
        DBusManager::instance().connection(), BusNames::SysManager);
    SysManagerProperties::setInstance(m_sysManagerProperties.get());
    followSysManagerProperties();
    m_leds = std::make_unique<LedManagerConnection>();
    LedManagerConnection::setInstance(m_leds.get());
    m_mdns = std::make_unique<mdns::MDnsService>();
    mdns::MDnsService::setInstance(m_mdns.get());
    // What a killed run's download or upload left would stay through every later start.
    DiagnosticsHandler::removeLeftoverArchives();
    FirmwareUpgrade::removePartialImage();
    m_diagnostics = std::make_unique<DiagnosticsHandler>();
    DiagnosticsHandler::setInstance(m_diagnostics.get());
    m_firmwareUpgrade = std::make_unique<FirmwareUpgrade>();
    FirmwareUpgrade::setInstance(m_firmwareUpgrade.get());
    m_firmwareServer = std::make_unique<FirmwareServer>();
    FirmwareServer::setInstance(m_firmwareServer.get());
    // A missing platform environment map asks the system manager to write it again.
    setServiceRestarter([](const QString& service) { restartService(service); });

    m_database = std::make_unique<DatabaseManager>(databaseDir.path);
    m_sessionTable = std::make_unique<SessionDBManager>(m_database.get());
    // What set-up builds beyond the store; the station and the controller belong to this root.
    m_setupServices = std::make_unique<DaemonSetupServices>(DaemonSetupServices::Builders{
        [this] {
            _buildStation();
            return m_station.get();
        },
        [this] {
            _buildLoadBalancingController();
            return m_loadBalancingController.get();
        },
    });
    m_configuration = std::make_unique<ConfigurationManager>(*m_setupServices);
    ConfigurationManager* configuration = m_configuration.get();
    ConfigurationManager::setInstance(configuration);
    SessionSettings::setReader(
        [configuration](Setting setting) { return configuration->value(setting); });
    m_tokens = std::make_unique<TokenDBManager>(m_database.get());
    // Before set-up has built the station only tags for any outlet are taken.
    m_tokens->setOutletCount([] {
        EmbeddedStation* station = EmbeddedStation::instance();
        return station ? int(station->outlets().size()) : 0;
    });
    m_sessionStationLink = std::make_unique<DaemonSessionStationLink>();
    m_meterValues = std::make_unique<MeterValueStore>(m_database.get());
    m_sessions = std::make_unique<SessionManager>(m_sessionTable.get(), m_tokens.get());
    SessionManager* sessionManager = m_sessions.get();
    m_setupServices->setSessionManager(sessionManager);
    sessionManager->setStationLink(m_sessionStationLink.get());
    sessionManager->setMeterValueStore(m_meterValues.get());
    m_importLimitHistory = std::make_unique<MilDBManager>(m_database.get());
    m_setupServices->setImportLimitHistory(m_importLimitHistory.get());

    if (options.configGiven)
        configuration->setConfigPath(options.configPath);
    if (options.platformGiven)
        configuration->setPlatformPath(options.platformPath);

    // What the station reaches above its own area: power control, schedules, Modbus TCP and
    // the session manager.
    m_stationServices = std::make_unique<DaemonStationServices>(*sessionManager);
    StationServices::setInstance(m_stationServices.get());
    ConfigurationManager::setStationProvider(
        [setup = m_setupServices.get()] { return setup->station(); });
    // The station's outlets connect to the handler as set-up builds them.
    m_authorization = std::make_unique<AuthorizationHandler>(std::make_unique<RfidDaemonDriver>());
    AuthorizationHandler::setInstance(m_authorization.get());
    linkAuthorizationHandler(*sessionManager);
    linkLedManager();
    // A node of a load-balanced site reaches its controller over MQTT.
    KnDuzConnection::setFactory([](QObject* parent) { return new KnDuzConnectionMqtt(parent); });
    // A fuse under Modbus control takes its limits from the station's Modbus TCP server.
    ExternalLimit::setModbusControlHook(&ModbusLimitControl::attachToStation);
    // A fuse with an energy-management endpoint takes its limits from that system over MQTT.
    // The station's outlets and main meter reach home automation over MQTT when enabled.
    StationServices::setHomeAutomationFactory([]() -> std::unique_ptr<HomeAutomation> {
        return std::make_unique<HomeAutomationReporter>();
    });
    ExternalLimit::setEmsConnectionFactory([](ExternalLimit* limit, const QVariantMap& keys) {
        return static_cast<QObject*>(EmsConnection::createConnection(limit, keys));
    });
    ScheduleManager::setProfileReader(&Ocpp::readStoredSchedule);
    configuration->setup();
    // The station's storage alarm follows the stores; a failure from before the station was
    // built shows as soon as it is.
    const auto showStorageAlarm = [](bool failing) {
        EmbeddedStation* station = EmbeddedStation::instance();
        if (!station)
            return;
        if (failing)
            station->raiseAlarm(StorageAlarm, QStringLiteral("Storage write failed"));
        else
            station->clearAlarm(StorageAlarm);
    };
    connect(m_storageHealth.get(), &StorageHealth::failingChanged, this, showStorageAlarm);
    if (m_storageHealth->isFailing())
        showStorageAlarm(true);
    sessionManager->setup();
    m_authorization->setDatabase(m_tokens.get());

    // The security-event log starts reading with the first backend created from here on, and
    // follows each new backend; it always sends through the station's current one.
    m_securityLog = std::make_unique<LogManager>([] {
        EmbeddedStation* station = EmbeddedStation::instance();
        return station ? station->backend() : nullptr;
    });
    LogManager* securityLog = m_securityLog.get();
    connect(securityLog, &LogManager::logDataAvailable, securityLog,
            [](QDateTime timestamp, QString type, QString info) {
                if (EmbeddedStation* station = EmbeddedStation::instance())
                    station->logMessage(timestamp, type, info);
            });
    connect(configuration, &ConfigurationManager::backendCreated, securityLog,
            &LogManager::followBackend);
    auto* firstBackend = new QObject(this);
    connect(configuration, &ConfigurationManager::backendCreated, firstBackend,
            [securityLog, firstBackend] {
                securityLog->start(QThread::InheritPriority);
                firstBackend->deleteLater();
            });

    return 0;
}
