#include "calllog.h"

#include <QMutexLocker>

void CallLog::record(const QString& call)
{
    QMutexLocker locker(&m_mutex);
    m_calls << call;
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
