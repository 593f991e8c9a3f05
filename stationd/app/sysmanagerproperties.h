#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariant>

#include <functional>
#include <memory>

class QDBusAbstractInterface;
class QDBusMessage;
class QDBusServiceWatcher;

// The system manager's properties as it last published them. A property asked for once is
// read without waiting and from then on followed through PropertiesChanged; it is read again
// when the system manager comes back. Nothing here waits on the system manager, so a hung one
// never holds the event loop: the one time-out of PeerCalls ends each read.
class SysManagerProperties : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QVariant& value)>;

    // The one the start-up installed, which follows the system manager on the connection of
    // DBusManager (see RootInstalled).
    static SysManagerProperties& instance();
    // Not owned; nullptr withdraws it.
    static void setInstance(SysManagerProperties* properties);
    explicit SysManagerProperties(const QDBusConnection& connection, const QString& service);
    ~SysManagerProperties() override;

    // The last published value; invalid while none is known, and then a read is on its way.
    QVariant value(const QDBusAbstractInterface& client, const QString& name);
    // Gives the value to done: at once when it is known or the system manager is known to be
    // silent, else when the read answers or times out.
    void fetch(const QDBusAbstractInterface& client, const QString& name, Done done);

private:
    struct Entry {
        QString path;
        QString interface;
        QString name;
        QVariant value;
        bool known = false;
        bool reading = false;
        QList<Done> waiting;
    };

    Entry& _entry(const QDBusAbstractInterface& client, const QString& name);
    void _read(Entry& entry);
    void _finishRead(const QString& key, const QDBusMessage& reply);
    void _ownerChanged(const QString& newOwner);

private Q_SLOTS:
    void _onPropertiesChanged(const QDBusMessage& message);

private:
    QDBusConnection m_connection;
    QString m_service;
    QDBusServiceWatcher* m_watcher = nullptr;
    QHash<QString, Entry> m_entries;
    QSet<QString> m_followedPaths;
};
