#pragma once

#include "alarmtypes.h"

#include <QList>
#include <QObject>

// The alarms active on one outlet of the outlet daemon, in the order they were raised, each
// once. Raising an active alarm or clearing an inactive one changes nothing and logs nothing.
class AlarmStatus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True when the alarm was not active before.
    bool raise(Alarms::AlarmType alarm);
    // True when the alarm was active; the others keep their order.
    bool clear(Alarms::AlarmType alarm);
    bool contains(Alarms::AlarmType alarm) const { return m_alarms.contains(alarm); }
    bool hasAlarms() const { return !m_alarms.isEmpty(); }
    QList<Alarms::AlarmType> alarms() const { return m_alarms; }
    // One critical line per active alarm, in the order raised.
    void printActiveAlarms() const;

Q_SIGNALS:
    void alarmsUpdated();

private:
    QList<Alarms::AlarmType> m_alarms;
};
