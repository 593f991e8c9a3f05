#pragma once

#include "httperror.h"

#include <QDBusAbstractInterface>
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
// The program behind a bus name, as an answer names it.
QString daemonName(const QString& service);
// True for the errors of a peer that is absent or did not answer in time.
bool isNoAnswer(const QDBusError& error);
// The answer for a peer that did not answer: 503 "No answer from <program>".
[[noreturn]] void throwNoAnswer(const QString& service);
// Waits on the calling thread for the call, at most the proxy's time-out (the one policy of
// DBusTimings); a peer that is absent or did not answer gives 503 naming it. Any other error
// logs "Dbus internal error: %s" and throws HttpError 500 with the text of dbusErrorText (or
// always "DBus error" when genericText is set); a write refused for a full disk gives 507 with
// the refusal's text. Returns only for a reply that arrived in time.
void waitForReply(QDBusPendingCall& call, bool genericText, const QString& service);
} // namespace DBusCall

// The reply's value as T. The reply is held against T's signature, so a reply of another type
// is an error too, never a partial value.
template <typename T>
T handleDbusError(const QDBusAbstractInterface& proxy, const QDBusPendingCall& pending)
{
    QDBusPendingReply<T> reply = pending;
    DBusCall::waitForReply(reply, false, proxy.service());
    return reply.value();
}

// For calls without a result: any error gives "DBus error"; a value in the reply is ignored.
inline void handleDbusError(const QDBusAbstractInterface& proxy, QDBusPendingCall pending)
{
    DBusCall::waitForReply(pending, true, proxy.service());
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
