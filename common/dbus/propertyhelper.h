#pragma once

#include <QDBusConnection>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

// Keeps the D-Bus properties of one exported object and interface and announces their changes
// with org.freedesktop.DBus.Properties.PropertiesChanged, which the binding does not send.
class PropertyHelper {
public:
    // Without a connection the helper takes its own handle to the system bus.
    PropertyHelper(const QString& path, const QString& interfaceName,
                   QDBusConnection* connection = nullptr);
    ~PropertyHelper();

    PropertyHelper(const PropertyHelper&) = delete;
    PropertyHelper& operator=(const PropertyHelper&) = delete;

    // False, and the first value stays, when the name is already registered. Sends nothing.
    bool registerProperty(const QString& name, const QVariant& initialValue);
    // Invalid for a name that was never registered.
    QVariant property(const QString& name) const;

    // Stores the values that differ and announces them together in one signal. False when a
    // name was never registered; the other entries are applied all the same.
    bool setProperties(const QVariantMap& values);
    bool setProperty(const QString& name, const QVariant& value);

    // Announce values kept elsewhere; the store is neither read nor changed.
    void emitPropertiesChanged(const QVariantMap& changed);
    void notifyPropertyChanged(const QString& name, const QVariant& value);

    static void sendPropertiesChanged(QDBusConnection& connection, const QVariantMap& changed,
                                      const QString& interfaceName, const QString& path);

private:
    QMap<QString, QVariant> m_properties;
    QString m_interfaceName;
    QString m_path;
    std::unique_ptr<QDBusConnection> m_ownConnection;
    QDBusConnection* m_connection;
};
