#pragma once

#include <QMutex>
#include <QStringList>

// The calls a stand-in received, in arrival order. Written from the thread that answers the
// calls and read from the control interface, hence the lock.
class CallLog {
public:
    void record(const QString& call);
    QStringList calls() const;
    void clear();
    // Keeps only the newest entries once there are this many; 0 keeps all.
    void setCapacity(int entries);

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
    int m_capacity = 0;
};
