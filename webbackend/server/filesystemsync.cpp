/*
 * Passes two requests to the system manager over the system bus, each blocking its thread until
 * the reply or the time-out.
 */
#include "filesystemsync.h"

#include "busnames.h"
#include "comorvexsysteminterface.h"
#include "webbus.h"

#include <QDBusConnection>

void SystemManagerSync::syncFileSystem()
{
    // A proxy per call: callers are connection threads without an event loop of their own.
    ComOrvexSystemInterface system(BusNames::SysManager, SysManagerPaths::System,
                                   QDBusConnection::systemBus());
    // Must come before the call, which is sent with the time-out set at that moment.
    system.setTimeout(WebBus::callTimeoutMs());
    QDBusPendingReply<> reply = system.SyncFileSystem();
    reply.waitForFinished();
    // The reply carries no value, so an error is all there is to look at.
    if (reply.isError())
        WebBus::handleDbusError(reply.error());
}

void SystemManagerSync::setFwEnvVariable(const std::string& key, const std::string& value)
{
    ComOrvexSystemInterface system(BusNames::SysManager, SysManagerPaths::System,
                                   QDBusConnection::systemBus());
    system.setTimeout(WebBus::callTimeoutMs());
    QDBusPendingReply<> reply =
        system.SetFwEnvVariable(QString::fromStdString(key), QString::fromStdString(value));
    reply.waitForFinished();
    if (reply.isError())
        WebBus::handleDbusError(reply.error());
}
