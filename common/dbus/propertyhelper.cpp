/*
 * Holds one object's D-Bus property values in a map and turns changes to them into
 * PropertiesChanged signals. A name has to be registered before it can be set; setProperty goes
 * through setProperties, which updates the map first and then signals. The notifying methods
 * bypass the map and meet the setters at sendPropertiesChanged, the one place that builds the
 * message. A connection passed in is borrowed, so it must outlive the helper.
 */
#include "propertyhelper.h"

#include <QDBusMessage>
#include <QLoggingCategory>
#include <QStringList>

Q_LOGGING_CATEGORY(lcPropertyHelper, "dbus-common.PropertyHelper")

PropertyHelper::PropertyHelper(const QString& path, const QString& interfaceName,
                               QDBusConnection* connection)
    : m_interfaceName(interfaceName)
    , m_path(path)
    , m_ownConnection(connection ? nullptr
                                 : std::make_unique<QDBusConnection>(QDBusConnection::systemBus()))
    , m_connection(connection ? connection : m_ownConnection.get())
{}

PropertyHelper::~PropertyHelper() = default;

bool PropertyHelper::registerProperty(const QString& name, const QVariant& initialValue)
{
    if (m_properties.contains(name)) {
        qCWarning(lcPropertyHelper)
            << "cannot register property with name" << name << "it has already been registered.";
        return false;
    }
    qCDebug(lcPropertyHelper) << "registered property with name" << name;
    m_properties.insert(name, initialValue);
    return true;
}

QVariant PropertyHelper::property(const QString& name) const
{
    return m_properties.value(name);
}

bool PropertyHelper::setProperties(const QVariantMap& values)
{
    bool result = true;
    QVariantMap changed;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // With A=1 and B=2 stored, setting A=1, B=3 and C=4 signals only B=3 and returns false
        // because of C.
        const auto stored = m_properties.find(it.key());
        if (stored == m_properties.end()) {
            qCWarning(lcPropertyHelper)
                << "cannot set property with name" << it.key() << "it has not been registered.";
            result = false;
            continue;
        }
        if (*stored == it.value())
            continue;
        *stored = it.value();
        changed.insert(it.key(), it.value());
    }
    // Sent after the loop, so the map already holds the new values, and a call that changes
    // nothing stays silent on the bus.
    if (!changed.isEmpty())
        emitPropertiesChanged(changed);
    return result;
}

bool PropertyHelper::setProperty(const QString& name, const QVariant& value)
{
    return setProperties({{name, value}});
}

void PropertyHelper::emitPropertiesChanged(const QVariantMap& changed)
{
    sendPropertiesChanged(*m_connection, changed, m_interfaceName, m_path);
}

void PropertyHelper::notifyPropertyChanged(const QString& name, const QVariant& value)
{
    emitPropertiesChanged({{name, value}});
}

void PropertyHelper::sendPropertiesChanged(QDBusConnection& connection, const QVariantMap& changed,
                                           const QString& interfaceName, const QString& path)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The first argument names the interface whose properties changed, not the one that carries
    // the signal. The last would list names sent without a value; it is empty since each changed
    // value travels along.
    signal << interfaceName << changed << QStringList();
    connection.send(signal);
}
