#include "clibus.h"

#include "busnames.h"

#include <QDBusAbstractInterface>
#include <QDBusError>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QList>
#include <QTextStream>
#include <QVariant>

namespace CliBus {
namespace {
constexpr int LongestCallMs = 2000;

enum class Silence { Absent, NoAnswer };

struct SilentPeer {
    QString service;
    Silence silence;
};

// Per command; the tool runs one command at a time on one thread.
QList<SilentPeer> s_silentPeers;

bool isSilent(const QString& service)
{
    return std::any_of(s_silentPeers.cbegin(), s_silentPeers.cend(),
                       [&service](const SilentPeer& peer) { return peer.service == service; });
}

void note(const QString& service, Silence silence)
{
    if (!isSilent(service))
        s_silentPeers.append({service, silence});
}

// The station's own programs by the names a technician knows; platform daemons by service.
QString peerName(const QString& service)
{
    if (service == BusNames::StationCore)
        return QStringLiteral("Vantrel");
    if (service == BusNames::SlaveController)
        return QStringLiteral("Portvane");
    return service;
}

std::optional<Silence> silenceOf(const QDBusError& error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
        return Silence::Absent;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return Silence::NoAnswer;
    default:
        break;
    }
    if (error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return Silence::Absent;
    return std::nullopt;
}

bool isOnBus(const QString& service)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << service;
    const QDBusMessage reply = connection().call(ask, QDBus::Block, callTimeoutMs());
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toBool();
}
} // namespace

QDBusConnection connection()
{
    return QDBusConnection::systemBus();
}

int callTimeoutMs()
{
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("VT_CLI_CALL_TIMEOUT_MS", &ok);
    return ok && fromEnvironment > 0 ? qMin(fromEnvironment, LongestCallMs) : LongestCallMs;
}

std::optional<QDBusMessage> await(const QDBusAbstractInterface& client, QDBusPendingCall call)
{
    const QString service = client.service();
    // Its earlier call already took the time this command may spend on it.
    if (isSilent(service))
        return std::nullopt;
    // The call carries the client's time-out, so this wait ends within it.
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (const std::optional<Silence> silence = silenceOf(call.error())) {
            note(service, *silence);
            return std::nullopt;
        }
    }
    return reply;
}

std::optional<bool> confirmed(const QDBusAbstractInterface& client, QDBusPendingCall call)
{
    const std::optional<QDBusMessage> reply = await(client, call);
    if (!reply)
        return std::nullopt;
    return reply->type() == QDBusMessage::ReplyMessage;
}

std::optional<QVariant> readProperty(const QDBusAbstractInterface& client, const char* name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        client.service(), client.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << client.interface() << QString::fromLatin1(name);
    const std::optional<QDBusMessage> reply =
        await(client, client.connection().asyncCall(get, callTimeoutMs()));
    if (!reply || reply->type() != QDBusMessage::ReplyMessage || reply->arguments().isEmpty())
        return std::nullopt;
    return reply->arguments().constFirst().value<QDBusVariant>().variant();
}

bool sendOnly(const QDBusAbstractInterface& client, const QString& method,
              const QVariantList& arguments)
{
    const QString service = client.service();
    if (isSilent(service))
        return false;
    if (!isOnBus(service)) {
        note(service, Silence::Absent);
        return false;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, client.path(), client.interface(), method);
    message.setArguments(arguments);
    client.connection().send(message);
    // Sending is queued; a blocking call after it returns only once the message has left, so
    // that the tool cannot exit before.
    isOnBus(service);
    return true;
}

void beginCommand()
{
    s_silentPeers.clear();
}

bool reportSilentPeers(QTextStream& out)
{
    for (const SilentPeer& peer : std::as_const(s_silentPeers))
        out << peerName(peer.service)
            << (peer.silence == Silence::Absent ? " is not running\n" : " did not answer\n");
    out.flush();
    return !s_silentPeers.isEmpty();
}

} // namespace CliBus
