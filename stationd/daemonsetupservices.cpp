/*
 * Supplies the running daemon's parts to the configuration's set-up: the station link, the backend
 * factory, the firmware upgrade's links, load balancing and the bus objects. The constructor
 * registers the load-balancing services globally and the destructor withdraws them. buildStation()
 * creates the link that station() hands out until releaseStation(). Callbacks given to other parts
 * look up the station or the controller view when they run, so they may be installed before either
 * exists.
 */
#include "daemonsetupservices.h"

#include "alarmmanagerdbusservice.h"
#include "backend.h"
#include "diagnosticmanager.h"
#include "diagnosticshandler.h"
#include "embeddedstation.h"
#include "embeddedstationlink.h"
#include "firmwareupgrade.h"
#include "kirnethandler.h"
#include "kncontroller.h"
#include "kncontrollerservices.h"
#include "knnode.h"
#include "knnodestatus.h"
#include "knutil.h"
#include "ledmanagerconnection.h"
#include "loadbalancingcontroller.h"
#include "mildbmanager.h"
#include "ocppfactory.h"
#include "sessionmanager.h"
#include "sitelinkcontrollerservices.h"
#include "stationservices.h"

#include <QPointer>

namespace {
// The load-balancing controller's reach into the station: the site link and firmware server,
// its alarms, its central system and the import limiter's history.
class StationKnControllerServices : public SiteLinkControllerServices {
public:
    // Keeps a reference to the owner's QPointer, not a copy, so a history set later through
    // setImportLimitHistory() is seen here. The owner's member must therefore outlive this object.
    explicit StationKnControllerServices(const QPointer<MilDBManager>& importLimitHistory)
        : m_importLimitHistory(importLimitHistory)
    {}
    void raiseAlarm(Alarms::AlarmType type, const QString& info) override
    {
        // With no station yet the alarm is dropped, not queued.
        if (EmbeddedStation* station = EmbeddedStation::instance()) {
            if (info.isEmpty())
                station->raiseAlarm(type);
            else
                station->raiseAlarm(type, info);
        }
    }
    bool reportLostClients(const QStringList& names) override
    {
        EmbeddedStation* station = EmbeddedStation::instance();
        Backend* backend = station ? station->backend() : nullptr;
        if (!backend)
            return false;
        // True tells the caller only that a backend was there to take the names; false means that
        // nothing was passed on.
        backend->knClientStatusDataTransfer(names);
        return true;
    }
    MilDBManager* importLimitHistory() override { return m_importLimitHistory.data(); }

private:
    const QPointer<MilDBManager>& m_importLimitHistory;
};

// The tree and the client-status request of the controller for KnStatus and KnClientStatus.
class CentralSystemControllerView : public Ocpp::LoadBalancingController {
public:
    // The controller is borrowed and must outlive this view.
    explicit CentralSystemControllerView(KnController* controller)
        : m_controller(controller)
    {}
    std::optional<QJsonObject> tree() const override
    {
        const KnNode* root = m_controller->root();
        // The explicit optional gives both branches of the conditional a common type; a controller
        // without a root answers with no tree.
        return root ? std::optional<QJsonObject>(root->toJson()) : std::nullopt;
    }
    void requestClientStatus() override { m_controller->requestClientStatus(); }

private:
    KnController* m_controller;
};
} // namespace

DaemonSetupServices::DaemonSetupServices(Builders builders)
    : m_builders(std::move(builders))
    , m_loadBalancing(std::make_unique<StationKnControllerServices>(m_importLimitHistory))
{
    // The global registration holds a bare pointer; m_loadBalancing stays the owner.
    KnControllerServices::setInstance(m_loadBalancing.get());
}

DaemonSetupServices::~DaemonSetupServices()
{
    // Must happen in the destructor's body: the members are destroyed right after it, and the
    // registered pointer would then dangle.
    KnControllerServices::setInstance(nullptr);
}

void DaemonSetupServices::setImportLimitHistory(MilDBManager* history)
{
    m_importLimitHistory = history;
}

QObject* DaemonSetupServices::createLoadBalancingStatus(QObject* parent)
{
    return new KirnetHandler(parent);
}

void DaemonSetupServices::startLoadBalancingController()
{
    // A null controller means there is none to run here; the central system's view then stays
    // unset.
    KnController* controller = m_builders.loadBalancingController();
    if (!controller)
        return;
    // The view is in place before the update is requested, so anything the update sets off can
    // already reach the controller through the factory.
    m_controllerForCentralSystem = std::make_unique<CentralSystemControllerView>(controller);
    controller->requestUpdate();
}

StationLink* DaemonSetupServices::station() const
{
    // Null before buildStation() and after releaseStation(). The caller gets no ownership and must
    // not keep the pointer past the release.
    return m_station.get();
}

void DaemonSetupServices::releaseStation()
{
    // With the link gone, a further buildStation() would call the station builder again.
    m_station.reset();
}

void DaemonSetupServices::buildStation()
{
    // The link appears only once the station is complete: building it reads computed settings,
    // which must not ask a station that is still being built.
    if (!m_station)
        m_station = std::make_unique<EmbeddedStationLink>(m_builders.station());
    // Set on each call, even when the link already exists. The functions are, in order, the
    // station's identity and its backend; without a station they answer empty and null.
    DiagnosticsHandler::instance().setStationLink({
        [] {
            EmbeddedStation* station = EmbeddedStation::instance();
            return station ? station->stationIdentity() : QString();
        },
        [] {
            EmbeddedStation* station = EmbeddedStation::instance();
            return station ? station->backend() : nullptr;
        },
    });
}

std::unique_ptr<BackendFactory>
DaemonSetupServices::createBackendFactory(const QList<BackendProtocol>& protocols,
                                          const QString& url)
{
    auto factory = std::make_unique<Ocpp::OcppFactory>(protocols, url);
    // The view is fetched at each call, so a factory made before startLoadBalancingController()
    // still finds the controller later, and gets null until then. The lambda captures this, so the
    // factory must not ask after this object is destroyed.
    factory->setLoadBalancing([this] { return m_controllerForCentralSystem.get(); });
    return factory;
}

void DaemonSetupServices::setSessionManager(SessionManager* sessions)
{
    m_sessions = sessions;
}

void DaemonSetupServices::handBackendToSessionManager(Backend* backend)
{
    // A backend that arrives without a session manager is not remembered, so setSessionManager()
    // has to come first.
    if (m_sessions)
        m_sessions->setBackend(backend);
}

void DaemonSetupServices::handBackendToFirmwareUpgrade(Backend* backend)
{
    FirmwareUpgrade::instance().setBackend(backend);
}

// The upgrade reboots only once the station's outlets are free.
void DaemonSetupServices::prepareFirmwareUpgrade()
{
    // The first function says whether charging holds the reboot back, the second readies the
    // station for it. With no station nothing is charging and there is nothing to prepare, so the
    // upgrade is not held up.
    FirmwareUpgrade::instance().setStationLink({
        [] {
            EmbeddedStation* station = EmbeddedStation::instance();
            return station && station->isChargeInProgress();
        },
        [] {
            if (EmbeddedStation* station = EmbeddedStation::instance())
                station->prepareForReboot();
        },
    });
}

bool DaemonSetupServices::upgradeStatusFileExists()
{
    return FirmwareUpgrade::upgradeStatusFileExists();
}

bool DaemonSetupServices::isRebootRequired()
{
    return FirmwareUpgrade::isRebootRequired();
}

QObject* DaemonSetupServices::createAlarmService(QObject* parent)
{
    return new AlarmManagerDbusService(parent);
}

// Every node of the site's tree; none off the controller.
QObject* DaemonSetupServices::createDiagnosticManager(QObject* parent)
{
    // The controller's instance is asked for only when Kirnet is enabled; otherwise the singleton
    // is not touched.
    KnController* controller = KnUtil::isKirnetEnabled() ? KnController::instance() : nullptr;
    if (!controller)
        return new DiagnosticManager(DiagnosticManager::NodeSource{}, parent);
    // The nodes are reached by count and index when the source is asked, so it follows changes in
    // the tree. Both lambdas hold the bare controller pointer, which must stay valid as long as
    // the manager uses them.
    return new DiagnosticManager(
        KnNodeStatus::source(
            [controller] { return controller->nodeCount(); },
            [controller](int index) -> const KnNode* { return controller->node(index); }),
        parent);
}

void DaemonSetupServices::setRfidLedsEnabled(bool enabled)
{
    if (enabled)
        LedManagerConnection::instance().enableRfid();
    else
        LedManagerConnection::instance().disableRfid();
}
