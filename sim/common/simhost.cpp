#include "simhost.h"

#include "simcontrol.h"
#include "simnames.h"
#include "simobject.h"

#include "orgvantrelsimcontroladaptor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>
#include <QTimer>

#include <systemd/sd-daemon.h>

SimHost::SimHost(const QString& serviceName)
    : m_serviceName(serviceName)
    , m_connection(QDBusConnection::systemBus())
    , m_serviceContext(std::make_unique<QObject>())
{
    m_serviceThread.setObjectName(QStringLiteral("service"));
    m_serviceContext->moveToThread(&m_serviceThread);
    m_serviceThread.start();
}

SimHost::~SimHost()
{
    setHung(false);
    m_serviceThread.quit();
    m_serviceThread.wait();
    // The thread has ended, so nothing runs in the objects any more.
    qDeleteAll(m_objects);
    m_serviceContext.reset();
}

bool SimHost::addObject(const QString& path, SimObject* object)
{
    object->attach(&m_log, m_connection, path);
    m_objects.insert(path, object);
    // Registered before the move: the bus adds a child to an object without adaptors, which
    // it can only do on the object's own thread, and the move then takes the child along.
    const bool registered =
        m_connection.registerObject(path, object, QDBusConnection::ExportAdaptors);
    object->moveToThread(&m_serviceThread);
    return registered;
}

int SimHost::exec()
{
    m_control = std::make_unique<SimControl>(this);
    new ControlAdaptor(m_control.get());
    if (!m_connection.registerObject(SimNames::ControlPath, m_control.get(),
                                     QDBusConnection::ExportAdaptors)) {
        qCritical() << "cannot export" << SimNames::ControlPath;
        return 1;
    }
    // Qt holds back the calls a main-thread connection receives before the event loop runs and
    // delivers the next ones before them; with the name taken in the loop, none is held back.
    QTimer::singleShot(0, m_control.get(), [this] {
        if (!m_connection.registerService(m_serviceName)) {
            qCritical() << "cannot own" << m_serviceName << m_connection.lastError().message();
            QCoreApplication::exit(1);
            return;
        }
        sd_notifyf(0, "READY=1\nMAINPID=%lu",
                   static_cast<unsigned long>(QCoreApplication::applicationPid()));
    });
    return QCoreApplication::exec();
}

void SimHost::_drainServiceThread()
{
    // Calls that reached the bus before this request are queued on the service thread ahead
    // of this no-op; waiting for it lets them be recorded first. A hung thread is not waited on.
    bool hung;
    {
        QMutexLocker locker(&m_hangMutex);
        hung = m_hung;
    }
    if (!hung)
        QMetaObject::invokeMethod(
            m_serviceContext.get(), [] {}, Qt::BlockingQueuedConnection);
}

QStringList SimHost::calls()
{
    _drainServiceThread();
    return m_log.calls();
}

void SimHost::clearCalls()
{
    // Otherwise a call still queued from before the clear is recorded after it.
    _drainServiceThread();
    m_log.clear();
}

QString SimHost::setProperty(const QString& path, const QString& interface, const QString& name,
                             const QVariant& value)
{
    SimObject* object = m_objects.value(path);
    if (!object)
        return QStringLiteral("no object at %1").arg(path);
    return object->setSimProperty(interface, name, value);
}

QString SimHost::emitSignal(const QString& path, const QString& interface, const QString& name,
                            const QVariantList& arguments)
{
    SimObject* object = m_objects.value(path);
    if (!object)
        return QStringLiteral("no object at %1").arg(path);
    return object->emitSimSignal(interface, name, arguments);
}

QString SimHost::setAnswer(const QString& path, const QString& interface, const QString& member,
                           const SimObject::Answer* answer)
{
    SimObject* object = m_objects.value(path);
    if (!object)
        return QStringLiteral("no object at %1").arg(path);
    if (answer)
        object->setAnswer(interface, member, *answer);
    else
        object->clearAnswer(interface, member);
    return QString();
}

QString SimHost::reclaimName()
{
    m_connection.unregisterService(m_serviceName);
    if (!m_connection.registerService(m_serviceName))
        return m_connection.lastError().message();
    return QString();
}

void SimHost::setHung(bool hung)
{
    QMutexLocker locker(&m_hangMutex);
    if (hung == m_hung)
        return;
    m_hung = hung;
    if (hung)
        QMetaObject::invokeMethod(
            m_serviceContext.get(), [this] { _waitWhileHung(); }, Qt::QueuedConnection);
    else
        m_hangCondition.wakeAll();
}

void SimHost::_waitWhileHung()
{
    QMutexLocker locker(&m_hangMutex);
    while (m_hung)
        m_hangCondition.wait(&m_hangMutex);
}
