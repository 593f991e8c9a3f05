#include "vantrel.h"

#include "authorizationhandler.h"
#include "chargingprofile.h"
#include "configurationmanager.h"
#include "daemonlinks.h"
#include "daemonsetupservices.h"
#include "daemonstationservices.h"
#include "databasemanager.h"
#include "embeddedstation.h"
#include "emsconnection.h"
#include "externallimit.h"
#include "homeautomation.h"
#include "knduzconnectionmqtt.h"
#include "logging.h"
#include "logmanager.h"
#include "metervaluestore.h"
#include "mildbmanager.h"
#include "modbuslimitcontrol.h"
#include "platformenvironment.h"
#include "schedulemanager.h"
#include "sessiondbmanager.h"
#include "sessionmanager.h"
#include "sessionsettings.h"
#include "sitelinktimings.h"
#include "startoptions.h"
#include "stationports.h"
#include "storagehealth.h"
#include "sysmanagercalls.h"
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

int Vantrel::main(const QStringList& arguments)
{
    const StartOptions options = StartOptions::parse(arguments);

    printBanner();
    StationPorts::takeFromEnvironment();
    SiteLinkTimings::scaleFromEnvironment();
    // Tests shorten the back-off of the writes kept while the data disk is full.
    if (const int retryMs = qEnvironmentVariableIntValue("VT_STORAGE_RETRY_MAX_MS"); retryMs > 0) {
        DatabaseManager::setRetryDelays(std::min(retryMs, 1000), retryMs);
        ConfigurationManager::setSaveRetryDelays(std::min(retryMs, 1000), retryMs);
    }

    const DatabaseDir databaseDir = resolveDatabaseDir(options);
    if (databaseDir.fallback) {
        qCWarning(lcStation) << "int Vantrel::main(QStringList)"
                             << "Falling back to compiled in database path: " << databaseDir.path;
    }

    followSysManagerProperties();
    // A missing platform environment map asks the system manager to write it again.
    setServiceRestarter([](const QString& service) { restartService(service); });

    auto* database = new DatabaseManager(databaseDir.path, this);
    auto* sessionTable = new SessionDBManager(database, this);
    // What set-up builds beyond the store; it lives as long as the station it builds.
    static DaemonSetupServices setupServices;
    auto* configuration = new ConfigurationManager(setupServices, this);
    ConfigurationManager::setInstance(configuration);
    SessionSettings::setReader(
        [configuration](Setting setting) { return configuration->value(setting); });
    auto* tokens = new TokenDBManager(database, this);
    // Before set-up has built the station only tags for any outlet are taken.
    tokens->setOutletCount([] {
        EmbeddedStation* station = EmbeddedStation::instance();
        return station ? int(station->outlets().size()) : 0;
    });
    auto* sessionManager = new SessionManager(sessionTable, tokens, this);
    setupServices.setSessionManager(sessionManager);
    static DaemonSessionStationLink sessionStationLink;
    sessionManager->setStationLink(&sessionStationLink);
    static MeterValueStore meterValueStore(database);
    sessionManager->setMeterValueStore(&meterValueStore);
    setupServices.setImportLimitHistory(new MilDBManager(database, this));

    if (options.configGiven)
        configuration->setConfigPath(options.configPath);
    if (options.platformGiven)
        configuration->setPlatformPath(options.platformPath);

    // What the station reaches above its own area: power control, schedules, Modbus TCP and
    // the session manager.
    static DaemonStationServices stationServices(*sessionManager);
    StationServices::setInstance(&stationServices);
    ConfigurationManager::setStationProvider([] { return setupServices.station(); });
    // The station's outlets connect to the handler as set-up builds them.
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
    connect(&StorageHealth::instance(), &StorageHealth::failingChanged, this, showStorageAlarm);
    if (StorageHealth::instance().isFailing())
        showStorageAlarm(true);
    sessionManager->setup();
    AuthorizationHandler::instance().setDatabase(tokens);

    // The security-event log starts reading with the first backend created from here on, and
    // follows each new backend; it always sends through the station's current one.
    auto* securityLog = new LogManager(
        [] {
            EmbeddedStation* station = EmbeddedStation::instance();
            return station ? station->backend() : nullptr;
        },
        this);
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
