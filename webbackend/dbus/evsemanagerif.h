#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <memory>

class QtEvseManagerIf;

// The outlet daemon's node manager: outlet count, properties, status, meter keys, RCD test.
// Ports go to the bus as their low 8 bits.
class EvseManagerIf {
public:
    EvseManagerIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~EvseManagerIf();
    EvseManagerIf(const EvseManagerIf&) = delete;
    EvseManagerIf& operator=(const EvseManagerIf&) = delete;

    // 0 when it cannot be read: callers loop over the outlets with it. Never throws.
    int outletControllers();
    QString getEmPublicKey(int port);
    int triggerRCDSelfTest(int port);
    QVariantMap getProperties(int port);
    // 0 for a port the daemon does not know (it answers an empty map).
    int availableCurrent(int port);
    QVariantMap getEvseStatus(int port);

private:
    std::unique_ptr<QtEvseManagerIf> m_proxy;
};
