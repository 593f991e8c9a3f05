#include "portvane.h"

#include "chargeservices.h"
#include "clocktimer.h"
#include "configurationmanager.h"
#include "cpstate.h"
#include "daemonnotify.h"
#include "knutil.h"
#include "meteringservices.h"
#include "nodemanagerservices.h"
#include "shareddbustypes.h"
#include "systemmanager.h"

#include <QDebug>

#include <algorithm>

namespace {

constexpr char MainSignature[] =
    "int Portvane::main(QStringList, std::shared_ptr<ConfigurationManager>)";
constexpr int DefaultWatchdogInterval = 45000;
// Only ports 1 and 2 have settings of their own.
constexpr int MaxPorts = 2;

} // namespace

Portvane::Portvane(QObject* parent)
    : QObject(parent)
    , m_watchdog(new ClockTimer(this))
{
    m_watchdog->setInterval(watchdogInterval());
    m_watchdog->setSingleShot(true);
    connect(m_watchdog, &ClockTimer::timeout, this, &Portvane::_notifyWatchdog);
}

Portvane::~Portvane()
{
    // A child would go only after the members; the services then go in reverse order.
    delete m_system;
}

void Portvane::shutdown()
{
    m_watchdog->stop();
    if (m_metering)
        m_metering->stopModbusChannels();
}

void Portvane::setMeteringServices(std::unique_ptr<MeteringServices> metering)
{
    m_metering = std::move(metering);
}

void Portvane::setChargeServices(std::unique_ptr<ChargeServices> charge)
{
    m_charge = std::move(charge);
}

void Portvane::setNodeManagerServices(std::unique_ptr<NodeManagerServices> nodeManager)
{
    m_nodeManager = std::move(nodeManager);
}

int Portvane::main(const QStringList& arguments,
                   std::shared_ptr<ConfigurationManager> configuration)
{
    // "--platform=" has been applied by the entry before the settings were read.
    Q_UNUSED(arguments);
    // CP states travel in queued signals from the reader thread.
    qRegisterMetaType<CpState>("CpState");
    registerSharedDBusTypes();

    qInfo() << "Portvane, Version " << VT_VERSION;
    qInfo() << "Built with Qt" << QT_VERSION_STR << "running on" << qVersion();

    auto* system = m_system = new SystemManager(configuration, this);
    SystemManager::setGlobal(system);
    system->setMeteringServices(m_metering.get());
    system->setChargeServices(m_charge.get());
    system->setNodeManagerServices(m_nodeManager.get());

    // The platform's set-up must not start the Modbus reader threads: they start below, once
    // the outlets exist.
    const bool demo = configuration->valueBool(Setting::Demo);
    if (demo)
        qWarning() << "DemoMode is enabled, using PlatformDemo platform";
    else
        qDebug() << "Using default platform: PlatformOcuBased";
    const int ports = m_charge ? m_charge->setupPlatform(demo) : _platformPortCount(*configuration);

    if (ports == 0) {
        if (!KnUtil::isKirnetEnabled(*configuration)) {
            qCritical() << MainSignature
                        << "Couldn't retrive number of outlets from platform.ini (and no "
                           "kirnet.ini is present)";
            return NoOutlets;
        }
        qWarning() << MainSignature << "No active outlets with active Kirnet. Assuming DUZ";
    }

    if (!system->setup())
        return SetupFailed;

    if (m_nodeManager)
        m_nodeManager->startIso15118Links(iso15118Links(*configuration));

    // Only now that the outlets exist do the channels start polling them.
    if (m_metering)
        m_metering->startModbusChannels();

    m_watchdog->start();
    return Ready;
}

void Portvane::applyPlatformOption(const QStringList& arguments)
{
    static const QLatin1String Option("--platform=");
    for (const QString& argument : arguments) {
        if (argument.startsWith(Option))
            qputenv("VT_PLATFORMINI", argument.mid(Option.size()).toLatin1());
    }
}

QList<SeccLinkParameters> Portvane::iso15118Links(const ConfigurationManager& configuration)
{
    const int stationFuse = configuration.valueInt(Setting::Fuse);
    const int minCurrent = configuration.valueInt(Setting::EvseMinCurrent);
    const int ports = std::min(configuration.valueInt(Setting::OutletSize), MaxPorts);

    QList<SeccLinkParameters> links;
    for (int port = 1; port <= ports; ++port) {
        if (!configuration.plcCapable(port))
            continue;
        const QString modem = configuration.plcModem(port);
        if (modem != u"lumisil" && modem != u"insys")
            continue;
        if (configuration.chargeModePriority(port) != u"iso15118")
            continue;
        SeccLinkParameters link;
        link.evseId = configuration.evseId(port);
        // Neither the station's fuse nor the outlet's own may be exceeded.
        link.maxCurrent =
            std::min(stationFuse, configuration.valueInt(port == 1 ? Setting::Outlet1Fuse
                                                                   : Setting::Outlet2Fuse));
        link.minCurrent = minCurrent;
        link.port = port;
        links.append(link);
    }
    return links;
}

int Portvane::watchdogInterval()
{
    static const int interval = [] {
        bool ok = false;
        const int milliseconds = qEnvironmentVariableIntValue("VT_WATCHDOG_INTERVAL_MS", &ok);
        return ok && milliseconds > 0 ? milliseconds : DefaultWatchdogInterval;
    }();
    return interval;
}

void Portvane::_notifyWatchdog()
{
    DaemonNotify::watchdog();
    m_watchdog->start();
}

int Portvane::_platformPortCount(const ConfigurationManager& configuration)
{
    // Asked of the platform driver once it exists; it answers "outlet/size" within 0 to 2.
    return std::clamp(configuration.valueInt(Setting::OutletSize), 0, MaxPorts);
}
