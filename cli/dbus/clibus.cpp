#include "clibus.h"

#include <QDBusAbstractInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QVariant>

namespace CliBus {

QDBusConnection connection()
{
    return QDBusConnection::systemBus();
}

int callTimeoutMs()
{
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("VT_CLI_CALL_TIMEOUT_MS", &ok);
    return ok && fromEnvironment > 0 ? fromEnvironment : 25000;
}

bool confirmed(QDBusPendingCall call)
{
    call.waitForFinished();
    return !call.isError();
}

std::optional<QVariant> readProperty(const QDBusAbstractInterface& client, const char* name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        client.service(), client.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << client.interface() << QString::fromLatin1(name);
    const QDBusMessage reply = client.connection().call(get, QDBus::Block, callTimeoutMs());
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

} // namespace CliBus
