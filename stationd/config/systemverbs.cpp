/*
 * Answers the bus's station-wide queries and commands. The station is asked for through m_station
 * at each call and not kept, so one that appears after this object was built is found. The
 * commands and the profile check go through stationFor(), which logs the operation when there is
 * no station; the other queries fall back without a log to "N/A", zero or false. The status
 * summary joins station state with settings read through the manager.
 */
#include "systemverbs.h"

#include "chargestate.h"
#include "configurationmanager.h"
#include "dbusservicebackend.h"
#include "logging.h"
#include "timeutil.h"

namespace {
// The station methods of the bus do nothing but log while there is no station.
StationLink* stationFor(const char* operation, StationLink* station)
{
    // The pointer is handed back unchanged, so a caller can log, test and use the station in a
    // single if.
    if (!station)
        qCWarning(lcConfig) << operation << "No station";
    return station;
}
} // namespace

SystemVerbs::SystemVerbs(const ConfigurationManager& manager, StationSource station)
    : m_manager(manager)
    , m_station(station)
{}

QString SystemVerbs::outletState(int port) const
{
    StationLink* station = m_station();
    // No station and a port unknown to the station both leave state empty, and both end as "N/A".
    const auto state = station ? station->chargeState(port) : std::nullopt;
    return state ? toChargeStateString(*state) : QStringLiteral("N/A");
}

QString SystemVerbs::outletMode(int port) const
{
    // The same charge state that outletState() reads; just the conversion to text differs.
    StationLink* station = m_station();
    const auto state = station ? station->chargeState(port) : std::nullopt;
    return state ? toCpStateString(*state) : QStringLiteral("N/A");
}

int SystemVerbs::numOutlets() const
{
    StationLink* station = m_station();
    return station ? station->outletCount() : 0;
}

void SystemVerbs::reloadChargingProfiles()
{
    if (StationLink* station = stationFor("reloadChargingProfiles", m_station()))
        station->reloadChargingProfiles();
}

QString SystemVerbs::checkChargingProfiles(const QString& content)
{
    if (StationLink* station = stationFor("checkChargingProfiles", m_station()))
        return station->chargingProfilesError(content);
    // An empty text would mean that the profiles are acceptable, so a missing station must answer
    // with a reason.
    return QStringLiteral("no station to read the profiles");
}

QVariantMap SystemVerbs::status(DBusServiceBackend* backendStatus) const
{
    QVariantMap status;
    status.insert(QStringLiteral("uptime"), TimeUtil::systemUptime());
    StationLink* station = m_station();
    status.insert(QStringLiteral("enabled"), station && station->hasOperativeOutlet());
    // Without a backendStatus the key is left out, not set to false, so a reader can tell unknown
    // from disconnected.
    if (backendStatus)
        status.insert(QStringLiteral("hasBackendConnection"), backendStatus->connectedToBackend());
    // Pairs each key of the returned map with the setting that fills it; a further setting needs
    // only a row here. The keys are what the receiver looks up, so renaming one changes the
    // answer's format.
    const struct {
        const char* key;
        Setting::Type setting;
    } Entries[] = {
        {"model", Setting::ChargingStationModel},
        {"serialno", Setting::SerialNo},
        {"mfgdate", Setting::MfgDate},
        {"hwrev", Setting::HwRev},
        {"swrev", Setting::FirmwareVersion},
        {"vendor", Setting::ChargingStationVendor},
        {"rfidreaders", Setting::HwFeaturesRfidDevices},
        {"mcuversion", Setting::HwFeaturesMcuVersion},
        {"littleendianrfid", Setting::SystemRfidFormat},
    };
    for (const auto& entry : Entries)
        status.insert(QString::fromLatin1(entry.key), m_manager.value(entry.setting).variant());
    return status;
}

void SystemVerbs::reboot()
{
    if (StationLink* station = stationFor("rebootSystem", m_station()))
        station->reboot();
}

void SystemVerbs::softwareUpgrade(const QString& url)
{
    if (StationLink* station = stationFor("softwareUpgrade", m_station()))
        station->upgradeFirmware(url);
}

void SystemVerbs::alwaysFail()
{
    // One half of a switch: this verb sends true and regularFail() sends false.
    if (StationLink* station = stationFor("alwaysFail", m_station()))
        station->debugAlwaysFail(true);
}

void SystemVerbs::regularFail()
{
    if (StationLink* station = stationFor("regularFail", m_station()))
        station->debugAlwaysFail(false);
}

void SystemVerbs::disconnectNow()
{
    if (StationLink* station = stationFor("disconnectNow", m_station()))
        station->forceConnectionLost();
}
