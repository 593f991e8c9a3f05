#pragma once

#include "secclinkparameters.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class ComOrvexSeccSetupInterface;

// The ISO 15118 link of one outlet: hands the outlet's parameters and the supported
// energy-transfer modes to the outlet's SECC daemon whenever that daemon appears on the bus,
// at start-up if it is already there. The values are fixed when the link is built.
class SeccManager : public QObject {
    Q_OBJECT
public:
    explicit SeccManager(const SeccLinkParameters& parameters);
    ~SeccManager() override;

    QString serviceName() const { return m_serviceName; }
    QVariantMap properties() const { return m_properties; }

public Q_SLOTS:
    // Sends both without waiting for a reply; a failed call waits for the daemon's next start.
    void onServiceRegistered();

private:
    const QString m_objectPath;
    std::shared_ptr<ComOrvexSeccSetupInterface> m_setup;
    QDBusServiceWatcher m_watcher;
    QVariantMap m_properties;
    QDBusConnection m_connection;
    QString m_serviceName;
};
