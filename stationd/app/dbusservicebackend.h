#pragma once

#include <QDBusConnection>
#include <QObject>

#include <memory>

class PropertyHelper;

// Publishes whether the station is registered with its central system, as the property
// ConnectedToBackend at /com/orvex/vantrel/Backend.
class DBusServiceBackend : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvex.vantrel.backend")
    Q_PROPERTY(bool ConnectedToBackend READ connectedToBackend)
public:
    explicit DBusServiceBackend(QObject* parent = nullptr);
    ~DBusServiceBackend() override;

    bool connectedToBackend() const;

    // Fed by the backend's registration signal. Deliberately not a slot: the object is exported
    // with all its slots, and no bus peer may claim the station is online.
    void onBackendStatusChanged(bool connected);

private:
    QDBusConnection m_connection;
    std::unique_ptr<PropertyHelper> m_properties;
};
