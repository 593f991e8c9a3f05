#include "dbuscall.h"

#include "dbustimings.h"
#include "logger.h"
#include "webbusnames.h"

#include <QDBusMessage>
#include <QDBusVariant>

std::string dbusErrorText(const QDBusError& error)
{
    if (error.type() == QDBusError::Failed)
        return QStringLiteral("Error: %1").arg(error.message()).toStdString();
    return "DBus error";
}

namespace DBusCall {

QString daemonName(const QString& service)
{
    if (service == BusNames::StationCore || service == BusNames::StationCoreLegacy)
        return QStringLiteral("Vantrel");
    if (service == BusNames::SlaveController)
        return QStringLiteral("Portvane");
    if (service == BusNames::LedManager)
        return QStringLiteral("Flarion");
    if (service == BusNames::SysManager)
        return QStringLiteral("the system manager");
    if (service == HardwareMonitorNames::Service)
        return QStringLiteral("the hardware monitor");
    if (service == BusNames::Rfidd)
        return QStringLiteral("the RFID reader daemon");
    return service;
}

bool isNoAnswer(const QDBusError& error)
{
    switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
        return true;
    default:
        return error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}

void throwNoAnswer(const QString& service)
{
    const QString name = daemonName(service);
    logf(LogError, "handleDbusError", "No answer from %s", name.toUtf8().constData());
    throw HttpError(503, "No answer from " + name.toStdString());
}

void waitForReply(QDBusPendingCall& call, bool genericText, const QString& service)
{
    call.waitForFinished();
    if (!call.isError())
        return;
    const QDBusError error = call.error();
    if (isNoAnswer(error))
        throwNoAnswer(service);
    // Refused for want of space: said as the web's own settings writes say it.
    if (error.name() == StationCoreErrors::DiskFull) {
        logf(LogError, "handleDbusError", "%s", error.message().toUtf8().constData());
        throw HttpError(507, error.message().toStdString());
    }
    const std::string text = genericText ? std::string("DBus error") : dbusErrorText(error);
    logf(LogError, "handleDbusError", "Dbus internal error: %s",
         error.message().toUtf8().constData());
    throw HttpError(500, text);
}

} // namespace DBusCall

DBusPropertyInterface::DBusPropertyInterface(const QString& interfaceName, const QString& path,
                                             const QString& service,
                                             const QDBusConnection& connection)
    : service(service)
    , path(path)
    , connection(connection)
    , interfaceName(interfaceName)
{}

namespace DBusCall {

QDBusMessage getProperty(const DBusPropertyInterface& properties, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        properties.service, properties.path, WebBusInterfaces::Properties, QStringLiteral("Get"));
    get << properties.interfaceName << name;
    QDBusPendingCall pending =
        properties.connection.asyncCall(get, DBusTimings::current().defaultCallMs);
    pending.waitForFinished();
    return pending.reply();
}

QVariant propertyValue(const QDBusMessage& reply)
{
    const QVariant first = reply.arguments().value(0);
    if (first.metaType() == QMetaType::fromType<QDBusVariant>())
        return qvariant_cast<QDBusVariant>(first).variant();
    return first;
}

} // namespace DBusCall

QVariant readDbusProperty(const DBusPropertyInterface& properties, const QString& name)
{
    const QDBusMessage reply = DBusCall::getProperty(properties, name);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (DBusCall::isNoAnswer(QDBusError(reply)))
            DBusCall::throwNoAnswer(properties.service);
        logf(LogError, "readDbusProperty", "Dbus error: %s : %s",
             reply.errorName().toUtf8().constData(), reply.errorMessage().toUtf8().constData());
        throw HttpError(500, "DBus error");
    }
    if (reply.arguments().isEmpty())
        throw HttpError(500, "DBus error, no property read");
    return DBusCall::propertyValue(reply);
}
