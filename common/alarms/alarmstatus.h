#pragma once

#include "alarmtypes.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>

// The active alarms of the station or of one outlet, in the order they were raised (or as last
// set as a whole), each once when raised one by one. Every change announces the whole list. The
// outlet daemon's sets log each raise and clear under their category; the station's are silent.
class AlarmStatus : public QObject {
    Q_OBJECT
public:
    using Category = const QLoggingCategory& (*)();

    explicit AlarmStatus(QObject* parent = nullptr)
        : QObject(parent)
    {}
    explicit AlarmStatus(Category log, QObject* parent = nullptr)
        : QObject(parent)
        , m_log(log)
    {}

    // False, and nothing announced or logged, when the alarm is already active.
    bool raise(Alarms::AlarmType alarm);
    // Removes every occurrence, the others keep their order; false, and nothing announced or
    // logged, when the alarm is not active.
    bool clear(Alarms::AlarmType alarm);
    bool contains(Alarms::AlarmType alarm) const { return m_alarms.contains(alarm); }
    QList<Alarms::AlarmType> alarms() const { return m_alarms; }
    bool hasAlarms() const { return !m_alarms.isEmpty(); }
    // Takes a full list as the outlet daemon reports it; announced only when it differs.
    void setAlarms(const QList<Alarms::AlarmType>& alarms);
    // One critical line per active alarm, in list order.
    void printActiveAlarms() const;

Q_SIGNALS:
    void alarmsUpdated(QList<Alarms::AlarmType> alarms);

private:
    Category m_log = nullptr;
    QList<Alarms::AlarmType> m_alarms;
};
