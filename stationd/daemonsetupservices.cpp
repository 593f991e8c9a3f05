#include "daemonsetupservices.h"

#include "alarmmanagerdbusservice.h"
#include "diagnosticmanager.h"
#include "diagnosticshandler.h"
#include "embeddedstation.h"
#include "embeddedstationlink.h"
#include "firmwareupgrade.h"
#include "ledmanagerconnection.h"
#include "ocppfactory.h"
#include "sessionmanager.h"

DaemonSetupServices::DaemonSetupServices() = default;

DaemonSetupServices::~DaemonSetupServices() = default;

StationLink* DaemonSetupServices::station() const
{
    return m_station.get();
}

void DaemonSetupServices::buildStation()
{
    // The link appears only once the station is complete: building it reads computed settings,
    // which must not ask a station that is still being built.
    if (!m_station)
        m_station = std::make_unique<EmbeddedStationLink>(EmbeddedStation::instance());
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
    return std::make_unique<Ocpp::OcppFactory>(protocols, url);
}

void DaemonSetupServices::handBackendToSessionManager(Backend* backend)
{
    if (SessionManager* sessions = SessionManager::instance())
        sessions->setBackend(backend);
}

void DaemonSetupServices::handBackendToFirmwareUpgrade(Backend* backend)
{
    FirmwareUpgrade::instance().setBackend(backend);
}

// The upgrade reboots only once the station's outlets are free.
void DaemonSetupServices::prepareFirmwareUpgrade()
{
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

// The site's load-balancing controller is not part of this daemon yet: the tree reads empty.
QObject* DaemonSetupServices::createDiagnosticManager(QObject* parent)
{
    return new DiagnosticManager(DiagnosticManager::NodeSource{}, parent);
}

void DaemonSetupServices::setRfidLedsEnabled(bool enabled)
{
    if (enabled)
        LedManagerConnection::instance().enableRfid();
    else
        LedManagerConnection::instance().disableRfid();
}
