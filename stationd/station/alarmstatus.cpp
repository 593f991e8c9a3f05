/*
 * Guards one list of active alarms so that alarmsUpdated goes out only when the list really
 * changes.
 */
#include "alarmstatus.h"

bool AlarmStatus::raise(Alarms::AlarmType alarm)
{
    if (m_alarms.contains(alarm))
        return false;
    m_alarms.append(alarm);
    Q_EMIT alarmsUpdated(m_alarms);
    return true;
}

bool AlarmStatus::clear(Alarms::AlarmType alarm)
{
    // removeAll, because setAlarms stores its list as given and may bring the same alarm twice.
    if (m_alarms.removeAll(alarm) == 0)
        return false;
    Q_EMIT alarmsUpdated(m_alarms);
    return true;
}

bool AlarmStatus::contains(Alarms::AlarmType alarm) const
{
    return m_alarms.contains(alarm);
}

void AlarmStatus::setAlarms(const QList<Alarms::AlarmType>& alarms)
{
    // Order counts: the same alarms in another order are announced as a change.
    if (alarms == m_alarms)
        return;
    m_alarms = alarms;
    Q_EMIT alarmsUpdated(m_alarms);
}
