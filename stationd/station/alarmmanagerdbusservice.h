#pragma once

#include "alarmtypes.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>

class AlarmStatus;
class EmbeddedStation;

// Publishes the active alarms of the station (port 0) and of its outlets at "/AlarmManager",
// for clients outside the station's own programs. Outlets added to the station later are not
// published.
class AlarmManagerDbusService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvex.stationcore.AlarmManager")
public:
    // Serves the daemon's station and registers itself on the bus.
    explicit AlarmManagerDbusService(QObject* parent = nullptr);
    AlarmManagerDbusService(EmbeddedStation* station, QObject* parent);
    ~AlarmManagerDbusService() override;

public Q_SLOTS:
    // An empty list for a port without an outlet.
    QList<Alarms::AlarmType> GetActiveAlarms(uchar port);

Q_SIGNALS:
    void ActiveAlarmsChanged(uchar port, QList<Alarms::AlarmType> alarms);

private:
    void _follow(uchar port, AlarmStatus* status);

    QPointer<EmbeddedStation> m_station;
    // The alarm sets go with their owners; a lookup after that answers an empty list.
    QMap<uchar, QPointer<AlarmStatus>> m_alarmStatus;
};
