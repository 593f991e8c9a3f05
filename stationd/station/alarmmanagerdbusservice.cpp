#include "alarmmanagerdbusservice.h"

#include "alarmstatus.h"
#include "busnames.h"
#include "dbusmanager.h"
#include "embeddedstation.h"
#include "outlet.h"
#include "shareddbustypes.h"

#include "alarmmanagerdbusadaptor.h"

AlarmManagerDbusService::AlarmManagerDbusService(QObject* parent)
    : AlarmManagerDbusService(EmbeddedStation::instance(), parent)
{}

AlarmManagerDbusService::AlarmManagerDbusService(EmbeddedStation* station, QObject* parent)
    : QObject(parent)
    , m_station(station)
{
    // The alarm lists can only be exported once their marshalling is known.
    registerSharedDBusTypes();
    // The adaptor carries the published description; the object itself is what is exported.
    new AlarmManagerDbusAdaptor(this);
    DBusManager::instance().registerObject(StationCorePaths::AlarmManager, this);

    if (!m_station)
        return;
    _follow(0, m_station->alarmStatus());
    for (Outlet* outlet : m_station->outlets()) {
        if (outlet && outlet->port() > 0 && outlet->port() <= 255)
            _follow(uchar(outlet->port()), outlet->alarmStatus());
    }
}

AlarmManagerDbusService::~AlarmManagerDbusService()
{
    DBusManager::instance().unregisterObject(StationCorePaths::AlarmManager);
}

QList<Alarms::AlarmType> AlarmManagerDbusService::GetActiveAlarms(uchar port)
{
    const QPointer<AlarmStatus> status = m_alarmStatus.value(port);
    return status ? status->alarms() : QList<Alarms::AlarmType>();
}

void AlarmManagerDbusService::_follow(uchar port, AlarmStatus* status)
{
    if (!status)
        return;
    m_alarmStatus.insert(port, status);
    connect(status, &AlarmStatus::alarmsUpdated, this,
            [this, port](const QList<Alarms::AlarmType>& alarms) {
                Q_EMIT ActiveAlarmsChanged(port, alarms);
            });
}
