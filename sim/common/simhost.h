#pragma once

#include "calllog.h"
#include "simobject.h"

#include <QDBusConnection>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

#include <memory>

class SimControl;

// The frame of one stand-in process: its objects answer on a service thread of their own, the
// control interface on the main thread. Hanging parks the service thread, so calls and
// property reads wait unanswered while the control interface keeps working.
class SimHost {
public:
    explicit SimHost(const QString& serviceName);
    ~SimHost();

    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    QDBusConnection connection() const { return m_connection; }
    // Takes the object over and exports its adaptors at the path.
    bool addObject(const QString& path, SimObject* object);
    // Exports the control interface, claims the bus name, tells systemd READY and runs the
    // event loop. Returns the exit code.
    int exec();

    QStringList calls();
    void clearCalls();
    // Keeps the newest entries only, so that a long run holds flat memory; 0 keeps all.
    void setLogCapacity(int entries) { m_log.setCapacity(entries); }
    QString setProperty(const QString& path, const QString& interface, const QString& name,
                        const QVariant& value);
    QString emitSignal(const QString& path, const QString& interface, const QString& name,
                       const QVariantList& arguments);
    void setHung(bool hung);
    // An empty text, or why the answer was not set.
    QString setAnswer(const QString& path, const QString& interface, const QString& member,
                      const SimObject::Answer* answer);
    // Releases the bus name and claims it again; an empty text or the failure.
    QString reclaimName();

private:
    void _drainServiceThread();
    void _waitWhileHung();

    QString m_serviceName;
    QDBusConnection m_connection;
    CallLog m_log;
    QThread m_serviceThread;
    // Lives on the service thread; queued work runs there in order with the calls.
    std::unique_ptr<QObject> m_serviceContext;
    QMap<QString, SimObject*> m_objects;
    std::unique_ptr<SimControl> m_control;

    QMutex m_hangMutex;
    QWaitCondition m_hangCondition;
    bool m_hung = false;
};
