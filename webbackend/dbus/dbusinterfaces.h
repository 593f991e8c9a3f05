#pragma once

#include "backendif.h"
#include "configurationmanagerif.h"
#include "dbusinstancemanager.h"

#include <QObject>

#include <memory>

// The wrappers of the other programs' bus objects, one manager each, bound at construction on
// the main thread before the HTTP threads start. An accessor never gives an empty handle.
class DBusInterfaces : public QObject {
public:
    DBusInterfaces();
    ~DBusInterfaces() override;

    std::shared_ptr<BackendIf> getBackendIf();
    std::shared_ptr<ConfigurationManagerIf> getConfigurationManagerIf();

private:
    // Declared in the table's order, so they are destroyed in reverse.
    DBusInstanceManager<BackendIf> m_backend;
    DBusInstanceManager<ConfigurationManagerIf> m_configurationManager;
};
