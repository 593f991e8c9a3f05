#pragma once

#include "httperror.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QString>
#include <QVariant>

#include <string>

// Text crosses the wrappers as UTF-8: std::string towards the controllers, QString on the bus.
namespace DBusText {
inline QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string toUtf8(const QString& text)
{
    return text.toUtf8().toStdString();
}
} // namespace DBusText

// "Error: <message>" for a provider's generic failure, "DBus error" for every other error.
std::string dbusErrorText(const QDBusError& error);

namespace DBusCall {
// Waits on the calling thread for the call; on an error logs "Dbus internal error: %s" and
// throws HttpError 500 with the text of dbusErrorText (or always "DBus error" when
// genericText is set). Returns only for a reply that arrived in time.
void waitForReply(QDBusPendingCall& call, bool genericText);
} // namespace DBusCall

// The reply's value as T. The reply is held against T's signature, so a reply of another type
// is an error too, never a partial value.
template <typename T> T handleDbusError(const QDBusPendingCall& pending)
{
    QDBusPendingReply<T> reply = pending;
    DBusCall::waitForReply(reply, false);
    return reply.value();
}

// For calls without a result: any error gives "DBus error"; a value in the reply is ignored.
inline void handleDbusError(QDBusPendingCall pending)
{
    DBusCall::waitForReply(pending, true);
}

// The remote object's properties interface, for one interface of it. Building it makes no bus
// call; each read is one Properties.Get.
struct DBusPropertyInterface {
    DBusPropertyInterface(const QString& interfaceName, const QString& path, const QString& service,
                          const QDBusConnection& connection);

    QString service;
    QString path;
    QDBusConnection connection;
    QString interfaceName;
};

namespace DBusCall {
// The answer of one Properties.Get within the default bound: a reply or an error message.
QDBusMessage getProperty(const DBusPropertyInterface& properties, const QString& name);
// The value of a Get reply's first argument, unwrapped from its variant.
QVariant propertyValue(const QDBusMessage& reply);
} // namespace DBusCall

// Logs "Dbus error: %s : %s" and throws 500 "DBus error" on an error reply; throws 500
// "DBus error, no property read" for a reply without a value.
QVariant readDbusProperty(const DBusPropertyInterface& properties, const QString& name);
