#pragma once

#include "clocktimer.h"

#include <QMetaType>
#include <QObject>
#include <QVariantMap>

class QDBusPendingCallWatcher;
class OrgFreedesktopDBusPropertiesInterface;

namespace dbus {

// Follows one property of a peer: read on a single-shot timer (at start, after the peer
// appears, again after a failed read), and taken from PropertiesChanged in between. The read
// is asynchronous, one at a time, so a peer that hangs stops nothing here.
class PropertyFollower : public QObject {
    Q_OBJECT
public:
    PropertyFollower(const QString& service, const QString& path, const QString& interface,
                     const QString& property, QMetaType::Type type, QObject* parent);

    // The peer's name gained an owner: read soon.
    void peerAppeared();
    // It lost it: report the property as lost (false or an empty text).
    void peerVanished() { _emitValue(QVariant()); }

protected:
    // The value as read or notified; an invalid variant when the peer went away.
    virtual void _emitValue(const QVariant& value) = 0;

private:
    void _readProperty();
    void _onRead(QDBusPendingCallWatcher* call);
    void _onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                              const QStringList& invalidated);

    QString m_interface;
    QString m_property;
    QMetaType::Type m_type;
    ClockTimer m_timer;
    OrgFreedesktopDBusPropertiesInterface* m_properties;
    QDBusPendingCallWatcher* m_pending = nullptr;
};

class VantrelBackendIf : public PropertyFollower {
    Q_OBJECT
public:
    explicit VantrelBackendIf(QObject* parent);

public Q_SLOTS:
    void onVantrelRegistered() { peerAppeared(); }
    void onVantrelUnregistered() { peerVanished(); }

Q_SIGNALS:
    void connectedToBackend(bool connected);

private:
    void _emitValue(const QVariant& value) override { Q_EMIT connectedToBackend(value.toBool()); }
};

class SysMgrNeworkIf : public PropertyFollower {
    Q_OBJECT
public:
    explicit SysMgrNeworkIf(QObject* parent);

public Q_SLOTS:
    void onSysManagerRegistered() { peerAppeared(); }
    void onSysManagerUnregistered() { peerVanished(); }

Q_SIGNALS:
    void hasWanConnection(bool hasWan);

private:
    void _emitValue(const QVariant& value) override { Q_EMIT hasWanConnection(value.toBool()); }
};

class SysMgrWifiIf : public PropertyFollower {
    Q_OBJECT
public:
    explicit SysMgrWifiIf(QObject* parent);

public Q_SLOTS:
    void onSysManagerRegistered() { peerAppeared(); }
    void onSysManagerUnregistered() { peerVanished(); }

Q_SIGNALS:
    void hotSpotStatus(const QString& status);

private:
    void _emitValue(const QVariant& value) override { Q_EMIT hotSpotStatus(value.toString()); }
};

} // namespace dbus
