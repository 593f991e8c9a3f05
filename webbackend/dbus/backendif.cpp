#include "backendif.h"

#include "busnames.h"
#include "qtbackendif.h"

BackendIf::BackendIf(const QString& service, const QString& path, const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtBackendIf>(service, path, connection))
    , m_properties(StationCoreInterfaces::Backend, path, service, connection)
{}

BackendIf::~BackendIf() = default;

bool BackendIf::connectedToBackend()
{
    return readDbusProperty(m_properties, QStringLiteral("ConnectedToBackend")).toBool();
}
