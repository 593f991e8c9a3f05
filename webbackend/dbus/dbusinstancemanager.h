#pragma once

#include "logger.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QThread>

#include <memory>
#include <mutex>

// Follows one bus name for one manager; the slots run on the main thread.
class DBusBaseManager : public QObject {
    Q_OBJECT
public:
    DBusBaseManager() = default;

public Q_SLOTS:
    virtual void onServiceRegistered(const QString& service) = 0;
    virtual void onServiceUnregistered(const QString& service) = 0;

protected:
    void setupServiceWatcher(const QString& service);

    std::shared_ptr<QDBusServiceWatcher> serviceWatcher;
};

namespace DBusWrapperRelease {
// A wrapper owns proxies that live on the main thread: its last holder may be a connection
// thread, so it is deleted there by the main loop.
template <typename T> void release(T* wrapper)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        delete wrapper;
        return;
    }
    QMetaObject::invokeMethod(
        app, [wrapper] { delete wrapper; }, Qt::QueuedConnection);
}
} // namespace DBusWrapperRelease

// Keeps the current wrapper of one bus object: a new one each time its service registers,
// the last one while it is away, so a request never gets an empty handle.
template <typename T> class DBusInstanceManager : public DBusBaseManager {
public:
    void init(const QString& service, const QString& path)
    {
        {
            std::lock_guard lock(m_mutex);
            if (instance)
                return;
            serviceName = service;
            objectPath = path;
        }
        setupServiceWatcher(service);
        std::lock_guard lock(m_mutex);
        if (!instance)
            instance = make(serviceName, objectPath);
    }

    std::shared_ptr<T> getInstance()
    {
        std::shared_ptr<T> current;
        bool present;
        {
            std::lock_guard lock(m_mutex);
            current = instance;
            present = available;
        }
        if (!present)
            logf(LogError, "getInstance", "Service %s is not available",
                 serviceName.toUtf8().constData());
        return current;
    }

    void onServiceRegistered(const QString& service) override
    {
        logf(LogDebug, "onServiceRegistered", "Service %s registered (%s).",
             service.toUtf8().constData(), objectPath.toUtf8().constData());
        std::shared_ptr<T> fresh = make(service, objectPath);
        std::shared_ptr<T> previous;
        {
            std::lock_guard lock(m_mutex);
            available = true;
            previous = std::exchange(instance, std::move(fresh));
        }
        // Released outside the lock: a request may still hold it and finish with it.
    }

    void onServiceUnregistered(const QString& service) override
    {
        logf(LogDebug, "onServiceUnregistered", "Service %s un-registered (%s).",
             service.toUtf8().constData(), objectPath.toUtf8().constData());
        std::lock_guard lock(m_mutex);
        available = false;
    }

    bool isAvailable() const
    {
        std::lock_guard lock(m_mutex);
        return available;
    }

private:
    static std::shared_ptr<T> make(const QString& service, const QString& path)
    {
        return std::shared_ptr<T>(new T(service, path, QDBusConnection::systemBus()),
                                  &DBusWrapperRelease::release<T>);
    }

    std::shared_ptr<T> instance;
    // Written once in init, before any connection thread reads them.
    QString serviceName;
    QString objectPath;
    bool available = false;
    mutable std::mutex m_mutex;
};
