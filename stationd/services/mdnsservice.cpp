/*
 * Turns announcements and lookups of network services into D-Bus calls to the system manager. Both
 * calls translate the service type through one table of names. An announcement is sent and
 * forgotten, while a lookup hands back a future at once and fills it later, when the watcher of
 * the pending call fires in the event loop. That loop therefore has to keep running for a lookup
 * to finish.
 */
#include "mdnsservice.h"

#include "dbusmanager.h"
#include "logging.h"
#include "rootinstalled.h"

#include "comorvexsysmanagermdnsinterface.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPromise>

#include <memory>

Q_LOGGING_CATEGORY(lcMdns, "mdns")

namespace {
// A lookup browses the network for a while; its reply is watched, so the event loop runs on.
constexpr int LookupTimeoutMs = 25000;

struct TypeName {
    MdnsServiceType type;
    const char* text;
};

constexpr TypeName TypeNames[] = {
    {MdnsServiceType::Knc, "_knc._tcp"},
    {MdnsServiceType::KnHome, "_knhome._tcp"},
    {MdnsServiceType::Modbus, "_modbus._tcp"},
    {MdnsServiceType::Cs, "_cs._tcp"},
};
} // namespace

namespace mdns {

QString serviceTypeString(MdnsServiceType type)
{
    // A type without a row falls through to a null string, so a new enumerator needs a row here
    // before it can be announced or looked up.
    for (const TypeName& entry : TypeNames) {
        if (entry.type == type)
            return QString::fromLatin1(entry.text);
    }
    return QString();
}

MDnsService& MDnsService::instance()
{
    return RootInstalled<MDnsService>::installedOrMade([] { return new MDnsService; });
}

void MDnsService::setInstance(MDnsService* service)
{
    RootInstalled<MDnsService>::install(service);
}

void MDnsService::publishService(MdnsServiceType type, const QString& name, quint16 port,
                                 const QStringList& txt)
{
    DBusManager::instance().mdns().PublishService(name, serviceTypeString(type), port, txt);
}

QFuture<QList<NetworkMdnsService>> MDnsService::resolveServiceType(MdnsServiceType type)
{
    ComOrvexSysmanagerMdnsInterface& proxy = DBusManager::instance().mdns();
    // Building the message by hand lets asyncCall() take LookupTimeoutMs for this call alone.
    QDBusMessage call = QDBusMessage::createMethodCall(
        proxy.service(), proxy.path(), proxy.interface(), QStringLiteral("ResolveServiceType"));
    call << serviceTypeString(type);
    // A QPromise can be moved but not copied; the shared pointer keeps it alive in the handler
    // after this function has returned.
    auto promise = std::make_shared<QPromise<QList<NetworkMdnsService>>>();
    QFuture<QList<NetworkMdnsService>> future = promise->future();
    auto* watcher =
        new QDBusPendingCallWatcher(proxy.connection().asyncCall(call, LookupTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [promise, watcher] {
        // The handler runs inside the watcher's own signal, so the watcher may only be deleted
        // later; it is still read below.
        watcher->deleteLater();
        promise->start();
        const QDBusPendingReply<QList<NetworkMdnsService>> reply = *watcher;
        // A timeout also arrives here as an error. The caller gets the same empty list as for a
        // search that found nothing; only the log tells them apart.
        if (reply.isError()) {
            qCCritical(lcMdns) << "operator()"
                               << "Failed to resolve service type" << reply.error().message();
            promise->addResult(QList<NetworkMdnsService>());
        } else {
            promise->addResult(reply.value());
        }
        promise->finish();
    });
    return future;
}

} // namespace mdns
