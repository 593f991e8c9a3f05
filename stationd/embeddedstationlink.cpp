/*
 * Passes the calls of the StationLink interface to an EmbeddedStation held by plain pointer,
 * mostly one to one. Queries that name a port look up its outlet first and answer nullopt, 0 or
 * false when there is none. Two of the meter settings go to the outlets one by one, and the
 * charging-profile calls go to ScheduleManager. No answer is cached here, so each one is taken
 * from the station at the time of the call.
 */
#include "embeddedstationlink.h"

#include "knpowercontroller.h"

#include "embeddedstation.h"
#include "logging.h"
#include "outlet.h"
#include "schedulemanager.h"

// The station must not be null, as the methods use it without a check.
EmbeddedStationLink::EmbeddedStationLink(EmbeddedStation* station)
    : m_station(station)
{}

int EmbeddedStationLink::heartbeatInterval() const
{
    return m_station->heartbeatInterval();
}

void EmbeddedStationLink::setHeartbeatInterval(int seconds)
{
    m_station->setHeartbeatInterval(seconds);
}

int EmbeddedStationLink::outletCount() const
{
    return int(m_station->outlets().size());
}

std::optional<EvseManagerTypes::ChargeState> EmbeddedStationLink::chargeState(int port) const
{
    Outlet* outlet = m_station->outlet(port);
    // With nullopt a caller can tell a port without an outlet from an outlet in any real state.
    return outlet ? std::optional(outlet->chargeState()) : std::nullopt;
}

std::optional<QString> EmbeddedStationLink::meterPublicKey(int port) const
{
    Outlet* outlet = m_station->outlet(port);
    return outlet ? std::optional(outlet->getEmPublicKey()) : std::nullopt;
}

std::optional<QList<int>> EmbeddedStationLink::contactorCycleCounts(int port) const
{
    Outlet* outlet = m_station->outlet(port);
    return outlet ? std::optional(outlet->contactorCycleCounts()) : std::nullopt;
}

int EmbeddedStationLink::phaseSequence(int port)
{
    // The outlet is checked before the cast to uchar, which would wrap a large number: 257 would
    // become 1 and ask about another port.
    if (!m_station->outlet(port))
        return 0;
    return m_station->connection()->GetPhaseSequence(uchar(port));
}

bool EmbeddedStationLink::hasOperativeOutlet() const
{
    return m_station->hasOperativeOutlet();
}

// Only a node of a load-balanced site follows a controller.
std::optional<QString> EmbeddedStationLink::connectedControllerIdentity() const
{
    // The cast gives null for another kind of controller and also when there is no controller, so
    // both cases answer nullopt.
    auto* node = dynamic_cast<KnPowerController*>(m_station->powerController());
    return node ? node->getConnectedKNC() : std::nullopt;
}

void EmbeddedStationLink::reboot()
{
    m_station->reboot();
}

void EmbeddedStationLink::upgradeFirmware(const QString& url)
{
    m_station->upgradeFirmware(url);
}

void EmbeddedStationLink::debugAlwaysFail(bool fail)
{
    m_station->debugAlwaysFail(fail);
}

void EmbeddedStationLink::forceConnectionLost()
{
    m_station->forceConnectionLost();
}

void EmbeddedStationLink::reloadChargingProfiles()
{
    // A station without a schedule manager has nothing to reload, and the call is silently
    // ignored.
    if (ScheduleManager* schedules = m_station->scheduleManager())
        schedules->reloadProfiles();
}

QString EmbeddedStationLink::chargingProfilesError(const QString& content) const
{
    QString error;
    // The content is only parsed, without going through the station or its schedule manager. An
    // empty result means that it was accepted.
    if (!ScheduleManager::readProfiles(content.toUtf8(), &error))
        return error;
    return {};
}

void EmbeddedStationLink::setStationIdentity(const QString& identity)
{
    m_station->setStationIdentity(identity);
}

void EmbeddedStationLink::raiseConfigurationAlarm(const QString& info)
{
    m_station->raiseAlarm(Alarms::AlarmType::KnConfiguration, info);
}

void EmbeddedStationLink::indicate(int port, int indication)
{
    // Port 0 stands for the station as a whole and takes the overload without a port; other
    // numbers are narrowed to uchar.
    if (port == 0)
        m_station->indicate(IndicationType(indication));
    else
        m_station->indicate(uchar(port), IndicationType(indication));
}

void EmbeddedStationLink::setClockAlignedDataInterval(int seconds)
{
    // Reaches the outlets the station has now; with none the call does nothing.
    for (Outlet* outlet : m_station->outlets())
        outlet->setClockAlignedDataInterval(seconds);
}

void EmbeddedStationLink::setMeterValueSampleInterval(int seconds)
{
    for (Outlet* outlet : m_station->outlets())
        outlet->setMeterValueSampleInterval(seconds);
}

void EmbeddedStationLink::setConnectionTimeOut(unsigned seconds)
{
    m_station->setConnectionTimeOut(seconds);
}

void EmbeddedStationLink::setLightIntensity(int intensity)
{
    m_station->setLightIntensity(intensity);
}

void EmbeddedStationLink::setUnlockConnectorOnEVSideDisconnect(bool value)
{
    m_station->setUnlockConnectorOnEVSideDisconnect(value);
}

void EmbeddedStationLink::reloadQrCodeParameters()
{
    m_station->reloadQrCodeParameters();
}

Backend* EmbeddedStationLink::backend()
{
    return m_station->backend();
}

void EmbeddedStationLink::setBackend(Backend* backend)
{
    m_station->setBackend(backend);
}

bool EmbeddedStationLink::isAvailabilityChangePending(int port) const
{
    Outlet* outlet = m_station->outlet(port);
    // Unlike the optional queries above, an unknown port is not told apart here: it reads as no
    // change pending.
    return outlet && outlet->isAvailabilityChangePending();
}
