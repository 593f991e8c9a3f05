#include "sysmanagerproperties.h"

#include "busnames.h"
#include "dbusmanager.h"
#include "peercalls.h"
#include "rootinstalled.h"

#include <QDBusAbstractInterface>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

QString keyOf(const QString& path, const QString& interface, const QString& name)
{
    return path + QLatin1Char('\n') + interface + QLatin1Char('\n') + name;
}
} // namespace

SysManagerProperties& SysManagerProperties::instance()
{
    return RootInstalled<SysManagerProperties>::installedOrMade([] {
        return new SysManagerProperties(DBusManager::instance().connection(), BusNames::SysManager);
    });
}

void SysManagerProperties::setInstance(SysManagerProperties* properties)
{
    RootInstalled<SysManagerProperties>::install(properties);
}

SysManagerProperties::SysManagerProperties(const QDBusConnection& connection,
                                           const QString& service)
    : m_connection(connection)
    , m_service(service)
    , m_watcher(new QDBusServiceWatcher(service, connection,
                                        QDBusServiceWatcher::WatchForOwnerChange, this))
{
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                _ownerChanged(newOwner);
            });
}

SysManagerProperties::~SysManagerProperties() = default;

SysManagerProperties::Entry& SysManagerProperties::_entry(const QDBusAbstractInterface& client,
                                                          const QString& name)
{
    const QString key = keyOf(client.path(), client.interface(), name);
    auto it = m_entries.find(key);
    if (it != m_entries.end())
        return *it;
    if (!m_followedPaths.contains(client.path())) {
        m_followedPaths.insert(client.path());
        m_connection.connect(m_service, client.path(), PropertiesInterface,
                             QStringLiteral("PropertiesChanged"), this,
                             SLOT(_onPropertiesChanged(QDBusMessage)));
    }
    Entry entry;
    entry.path = client.path();
    entry.interface = client.interface();
    entry.name = name;
    return *m_entries.insert(key, entry);
}

QVariant SysManagerProperties::value(const QDBusAbstractInterface& client, const QString& name)
{
    Entry& entry = _entry(client, name);
    if (!entry.known)
        _read(entry);
    return entry.value;
}

void SysManagerProperties::fetch(const QDBusAbstractInterface& client, const QString& name,
                                 Done done)
{
    Entry& entry = _entry(client, name);
    if (entry.known) {
        done(entry.value);
        return;
    }
    _read(entry);
    // A silent system manager is not waited for again; the read goes on as a probe.
    if (PeerCalls::isSilent(m_service)) {
        done(entry.value);
        return;
    }
    entry.waiting.append(std::move(done));
}

void SysManagerProperties::_read(Entry& entry)
{
    if (entry.reading)
        return;
    entry.reading = true;
    QDBusMessage get = QDBusMessage::createMethodCall(m_service, entry.path, PropertiesInterface,
                                                      QStringLiteral("Get"));
    get << entry.interface << entry.name;
    auto* call =
        new QDBusPendingCallWatcher(m_connection.asyncCall(get, PeerCalls::timeoutMs()), this);
    const QString key = keyOf(entry.path, entry.interface, entry.name);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, key] {
        call->deleteLater();
        _finishRead(key, call->reply());
    });
}

void SysManagerProperties::_finishRead(const QString& key, const QDBusMessage& reply)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    Entry& entry = *it;
    entry.reading = false;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        PeerCalls::noteAnswered(m_service);
        // A value published while the read was under way is newer than its answer.
        if (!entry.known) {
            entry.value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
            entry.known = true;
        }
    } else {
        PeerCalls::noteFailure(m_service, reply.errorName(), reply.errorMessage());
    }
    const QList<Done> waiting = std::exchange(entry.waiting, {});
    const QVariant value = entry.value;
    for (const Done& done : waiting)
        done(value);
}

void SysManagerProperties::_onPropertiesChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    const QString interface = arguments.at(0).toString();
    const QVariantMap changed = qdbus_cast<QVariantMap>(arguments.at(1));
    const QStringList invalidated =
        arguments.size() > 2 ? qdbus_cast<QStringList>(arguments.at(2)) : QStringList();
    PeerCalls::noteAnswered(m_service);
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        auto entry = m_entries.find(keyOf(message.path(), interface, it.key()));
        if (entry == m_entries.end())
            continue;
        entry->value = it.value();
        entry->known = true;
    }
    for (const QString& name : invalidated) {
        auto entry = m_entries.find(keyOf(message.path(), interface, name));
        if (entry != m_entries.end())
            entry->known = false;
    }
}

void SysManagerProperties::_ownerChanged(const QString& newOwner)
{
    // Gone: nothing it published holds. Back: everything is read again.
    for (Entry& entry : m_entries) {
        entry.known = false;
        entry.value = QVariant();
        if (!newOwner.isEmpty())
            _read(entry);
    }
    if (!newOwner.isEmpty())
        PeerCalls::noteAnswered(m_service);
}
