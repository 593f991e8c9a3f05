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

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
};
