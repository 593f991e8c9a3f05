/*
 * Keeps track of one D-Bus property of a peer and hands its values to the derived class through
 * _emitValue. One timer starts the reads, whether the first, one after the peer appears or a
 * retry, and m_pending marks a read under way. Change notifications take a shorter path and go to
 * _emitValue without a read.
 */
#include "propertyfollower.h"

#include "busnames.h"
#include "flariontiming.h"
#include "orgfreedesktopdbuspropertiesinterface.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace dbus {

PropertyFollower::PropertyFollower(const QString& service, const QString& path,
                                   const QString& interface, const QString& property,
                                   QMetaType::Type type, QObject* parent)
    : QObject(parent)
    , m_interface(interface)
    , m_property(property)
    , m_type(type)
    , m_properties(new OrgFreedesktopDBusPropertiesInterface(service, path,
                                                             QDBusConnection::systemBus(), this))
{
    m_properties->setTimeout(FlarionTiming::current().busCallTimeout);
    m_timer.setSingleShot(true);
    connect(&m_timer, &ClockTimer::timeout, this, &PropertyFollower::_readProperty);
    // Reading from the timer rather than here also lets the derived object finish first:
    // _emitValue is pure virtual until then.
    m_timer.start(FlarionTiming::current().firstRead);
    connect(m_properties, &OrgFreedesktopDBusPropertiesInterface::PropertiesChanged, this,
            &PropertyFollower::_onPropertiesChanged);
}

void PropertyFollower::peerAppeared()
{
    // Shares the timer with the first read and the retries, so no second schedule runs beside it.
    m_timer.start(FlarionTiming::current().readAfterAppear);
}

void PropertyFollower::_readProperty()
{
    if (m_pending)
        return; // its answer decides what comes next
    m_pending = new QDBusPendingCallWatcher(m_properties->Get(m_interface, m_property), this);
    connect(m_pending, &QDBusPendingCallWatcher::finished, this, &PropertyFollower::_onRead);
}

void PropertyFollower::_onRead(QDBusPendingCallWatcher* call)
{
    // Not deleted directly, because this slot runs inside the watcher's own signal and the reply
    // is still taken from it below.
    call->deleteLater();
    m_pending = nullptr;
    const QDBusPendingReply<QDBusVariant> reply = *call;
    const QVariant value = reply.isValid() ? reply.value().variant() : QVariant();
    // A failed read leaves an invalid variant with type id 0, which matches neither Bool (1) nor
    // QString (10), so errors and values of a wrong type are both retried.
    if (value.metaType().id() != m_type) {
        // A newer appearance of the peer has its own read pending: keep that one.
        if (!m_timer.isActive())
            m_timer.start(FlarionTiming::current().readRetry);
        return;
    }
    _emitValue(value);
}

void PropertyFollower::_onPropertiesChanged(const QString& interfaceName,
                                            const QVariantMap& changed,
                                            const QStringList& invalidated)
{
    // The peer's object can carry several interfaces, and all of them notify through this one
    // signal.
    Q_UNUSED(invalidated)
    if (interfaceName != m_interface)
        return;
    const auto it = changed.constFind(m_property);
    if (it != changed.cend())
        _emitValue(*it); // taken as it comes, converted by the signal
}

// The type given here is checked on reads only; a lost peer gives an invalid variant, which toBool
// turns into false.
VantrelBackendIf::VantrelBackendIf(QObject* parent)
    : PropertyFollower(BusNames::StationCore, StationCorePaths::Backend,
                       StationCoreInterfaces::Backend, QStringLiteral("ConnectedToBackend"),
                       QMetaType::Bool, parent)
{}

SysMgrNeworkIf::SysMgrNeworkIf(QObject* parent)
    : PropertyFollower(BusNames::SysManager, SysManagerPaths::Network,
                       QStringLiteral("com.orvex.sysmanager.network"),
                       QStringLiteral("HasWanConnection"), QMetaType::Bool, parent)
{}

// Expects a text, so a lost peer is reported as an empty one.
SysMgrWifiIf::SysMgrWifiIf(QObject* parent)
    : PropertyFollower(BusNames::SysManager, SysManagerPaths::Wifi,
                       QStringLiteral("com.orvex.sysmanager.wifi"), QStringLiteral("HotSpotStatus"),
                       QMetaType::QString, parent)
{}

} // namespace dbus
