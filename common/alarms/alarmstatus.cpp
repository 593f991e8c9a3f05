#include "alarmstatus.h"

namespace {

const QLoggingCategory& defaultCategory()
{
    return *QLoggingCategory::defaultCategory();
}

} // namespace

bool AlarmStatus::raise(Alarms::AlarmType alarm)
{
    if (m_alarms.contains(alarm))
        return false;
    if (m_log)
        qCCritical(m_log) << "raise"
                          << "Alarm raised:" << int(alarm);
    m_alarms.append(alarm);
    Q_EMIT alarmsUpdated(m_alarms);
    return true;
}

bool AlarmStatus::clear(Alarms::AlarmType alarm)
{
    if (!m_alarms.contains(alarm))
        return false;
    if (m_log)
        qCInfo(m_log) << "clear"
                      << "Alarm cleared:" << int(alarm);
    m_alarms.removeAll(alarm);
    Q_EMIT alarmsUpdated(m_alarms);
    return true;
}

void AlarmStatus::setAlarms(const QList<Alarms::AlarmType>& alarms)
{
    if (alarms == m_alarms)
        return;
    m_alarms = alarms;
    Q_EMIT alarmsUpdated(m_alarms);
}

void AlarmStatus::printActiveAlarms() const
{
    const Category log = m_log ? m_log : defaultCategory;
    for (Alarms::AlarmType alarm : m_alarms)
        qCCritical(log) << "printActiveAlarms" << int(alarm);
}
