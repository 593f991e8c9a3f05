/*
 * Keeps a list of alarms without duplicates: both changing methods test membership first, then
 * alter the list, and emit alarmsUpdated() last, so a directly connected slot already sees the new
 * list.
 */
#include "alarmstatus.h"

#include "outletlogging.h"

bool AlarmStatus::raise(Alarms::AlarmType alarm)
{
    if (m_alarms.contains(alarm))
        return false;
    qCCritical(lcOutlet) << "raise"
                         << "Alarm raised:" << int(alarm);
    m_alarms.append(alarm);
    Q_EMIT alarmsUpdated();
    return true;
}

bool AlarmStatus::clear(Alarms::AlarmType alarm)
{
    if (!m_alarms.contains(alarm))
        return false;
    qCInfo(lcOutlet) << "clear"
                     << "Alarm cleared:" << int(alarm);
    m_alarms.removeOne(alarm);
    Q_EMIT alarmsUpdated();
    return true;
}

void AlarmStatus::printActiveAlarms() const
{
    for (Alarms::AlarmType alarm : m_alarms)
        qCCritical(lcOutlet) << "printActiveAlarms" << int(alarm);
}
