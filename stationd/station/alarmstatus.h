#pragma once

#include "alarmtypes.h"

#include <QList>
#include <QObject>

// The active alarms of the station or of one outlet, in the order they were raised (or as last
// set as a whole). Every change announces the whole list.
class AlarmStatus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False, and nothing announced, when the alarm is already active.
    bool raise(Alarms::AlarmType alarm);
    // Removes every occurrence; false, and nothing announced, when the alarm is not active.
    bool clear(Alarms::AlarmType alarm);
    bool contains(Alarms::AlarmType alarm) const;
    QList<Alarms::AlarmType> alarms() const { return m_alarms; }
    bool hasAlarms() const { return !m_alarms.isEmpty(); }
    // Takes a full list as the outlet daemon reports it; announced only when it differs.
    void setAlarms(const QList<Alarms::AlarmType>& alarms);

Q_SIGNALS:
    void alarmsUpdated(QList<Alarms::AlarmType> alarms);

private:
    QList<Alarms::AlarmType> m_alarms;
};
