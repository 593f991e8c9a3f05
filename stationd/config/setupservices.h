#pragma once

#include "backendprotocol.h"

#include <QList>
#include <QString>

#include <memory>

class Backend;
class BackendFactory;
class QObject;

// What the configuration manager's set-up builds and feeds beyond the store itself. These parts
// live in the areas that stand on the store, so the daemon's composition root hands the store
// its own object; the default builds nothing, and a store without it only loads and applies
// settings.
class SetupServices {
public:
    virtual ~SetupServices();

    // Builds the station with its outlets from the loaded settings, on the first call only;
    // the store's station provider answers for it from then on.
    virtual void buildStation();

    // A factory for the central-system backend at url with the protocols offered.
    virtual std::unique_ptr<BackendFactory>
    createBackendFactory(const QList<BackendProtocol>& protocols, const QString& url);
    // A new backend goes to the session manager before the station gets it, and to the firmware
    // upgrade after.
    virtual void handBackendToSessionManager(Backend* backend);
    virtual void handBackendToFirmwareUpgrade(Backend* backend);

    // Makes sure the firmware-upgrade service exists.
    virtual void prepareFirmwareUpgrade();
    // What the last firmware installation left behind.
    virtual bool upgradeStatusFileExists();
    virtual bool isRebootRequired();

    // The bus objects of set-up, each a child of parent; none where the area is not built.
    virtual QObject* createAlarmService(QObject* parent);
    virtual QObject* createDiagnosticManager(QObject* parent);
    virtual QObject* createLoadBalancingStatus(QObject* parent);
    // The site's load-balancing controller on the station that runs it.
    virtual void startLoadBalancingController();

    // The RFID reader's LEDs on the indicator daemon.
    virtual void setRfidLedsEnabled(bool enabled);
};
