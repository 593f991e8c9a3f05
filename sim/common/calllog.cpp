/*
 * Keeps call texts in one list behind a mutex and, with a capacity above 0, drops the oldest first
 * when the list grows past it.
 */
#include "calllog.h"

#include <QMutexLocker>

void CallLog::record(const QString& call)
{
    QMutexLocker locker(&m_mutex);
    m_calls << call;
    if (m_capacity > 0 && m_calls.size() > m_capacity)
        m_calls.removeFirst();
}

void CallLog::setCapacity(int entries)
{
    QMutexLocker locker(&m_mutex);
    // A negative count becomes 0, which means no limit.
    m_capacity = qMax(0, entries);
    if (m_capacity > 0 && m_calls.size() > m_capacity)
        m_calls.remove(0, m_calls.size() - m_capacity);
}

QStringList CallLog::calls() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

void CallLog::clear()
{
    QMutexLocker locker(&m_mutex);
    m_calls.clear();
}
