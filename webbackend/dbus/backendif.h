#pragma once

#include "dbuscall.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

class QtBackendIf;

// Whether the station controller is connected to its central system.
class BackendIf {
public:
    BackendIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~BackendIf();
    BackendIf(const BackendIf&) = delete;
    BackendIf& operator=(const BackendIf&) = delete;

    bool connectedToBackend();

private:
    std::unique_ptr<QtBackendIf> m_proxy;
    DBusPropertyInterface m_properties;
};
