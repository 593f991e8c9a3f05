#include "sysmanagercalls.h"

#include "busnames.h"
#include "dbusmanager.h"
#include "logging.h"
#include "peercalls.h"
#include "sysmanagerproperties.h"

#include "comorvexdiagnosticsinterface.h"
#include "comorvexmanagementinterface.h"
#include "comorvexsysmanagermodeminterface.h"
#include "comorvexsysmanagernetworkinterface.h"
#include "comorvexsysmanagersiminterface.h"
#include "comorvextimeinterface.h"

namespace {

void send(QDBusAbstractInterface& client, const QString& method, const QVariantList& arguments = {})
{
    client.asyncCallWithArgumentList(method, arguments);
}

void manageCoreDumps(const QString& action)
{
    DBusManager::instance().diagnostics().ManageCoreDumps(action);
}

} // namespace

QVariant readSysManagerProperty(const QDBusAbstractInterface& client, const QString& name)
{
    return SysManagerProperties::instance().value(client, name);
}

void followSysManagerProperties()
{
    DBusManager& bus = DBusManager::instance();
    readSysManagerProperty(bus.time(), QStringLiteral("isTimeSynchronized"));
    readSysManagerProperty(bus.network(), QStringLiteral("HasWanConnection"));
    readSysManagerProperty(bus.modem(), QStringLiteral("FirmwareVersion"));
    readSysManagerProperty(bus.sim(), QStringLiteral("Imsi"));
    readSysManagerProperty(bus.sim(), QStringLiteral("UsimId"));
}

bool isTimeSynchronized()
{
    return readSysManagerProperty(DBusManager::instance().time(),
                                  QStringLiteral("isTimeSynchronized"))
        .toBool();
}

bool hasWanConnection()
{
    return readSysManagerProperty(DBusManager::instance().network(),
                                  QStringLiteral("HasWanConnection"))
        .toBool();
}

void fetchTimeSynchronized(const std::function<void(bool)>& done)
{
    SysManagerProperties::instance().fetch(DBusManager::instance().time(),
                                           QStringLiteral("isTimeSynchronized"),
                                           [done](const QVariant& value) { done(value.toBool()); });
}

void fetchWanConnection(const std::function<void(bool)>& done)
{
    SysManagerProperties::instance().fetch(DBusManager::instance().network(),
                                           QStringLiteral("HasWanConnection"),
                                           [done](const QVariant& value) { done(value.toBool()); });
}

QString lanIpAddress()
{
    ComOrvexSysmanagerNetworkInterface& network = DBusManager::instance().network();
    PeerCalls::bind(network);
    QDBusPendingReply<QString> reply = network.getLanIpAddress();
    if (!PeerCalls::await(reply, BusNames::SysManager)) {
        qCWarning(lcUtil) << "lanIpAddress"
                          << "No LAN address from the system manager:" << reply.error().message();
        return QString();
    }
    return reply.value();
}

void restartRfidcd()
{
    send(DBusManager::instance().management(), QStringLiteral("RestartRfidcd"));
}

void syncHwClock()
{
    send(DBusManager::instance().time(), QStringLiteral("SyncHwClock"));
}

void restartEvseManager()
{
    restartService(QStringLiteral("EvseManager"));
}

void startService(const QString& name)
{
    send(DBusManager::instance().management(), QStringLiteral("StartService"), {name});
}

void stopService(const QString& name)
{
    send(DBusManager::instance().management(), QStringLiteral("StopService"), {name});
}

void restartService(const QString& name)
{
    send(DBusManager::instance().management(), QStringLiteral("RestartService"), {name});
}

void resetSystem(const QString& reason)
{
    send(DBusManager::instance().management(), QStringLiteral("ResetSystem"), {reason});
}

void softResetSystem(const QString& reason)
{
    send(DBusManager::instance().management(), QStringLiteral("SoftResetSystem"), {reason});
}

void disableCoreDumps()
{
    manageCoreDumps(QStringLiteral("disable"));
}

void clearCoreDumps()
{
    manageCoreDumps(QStringLiteral("clear"));
}

void reduceCoreDumps()
{
    manageCoreDumps(QStringLiteral("reduce"));
}

void setupCoreDumps()
{
    manageCoreDumps(QStringLiteral("setup"));
    reduceCoreDumps();
}

bool startMqttBroker(int security)
{
    switch (security) {
    case 1:
        startService(QStringLiteral("MqttBrokerNone"));
        return true;
    case 2:
        startService(QStringLiteral("MqttBrokerPsk"));
        return true;
    default:
        qCWarning(lcUtil) << "startMqttBroker"
                          << "KirnetControllerSecurity value invalid:" << security
                          << "The MQTT broker will not start";
        return false;
    }
}
