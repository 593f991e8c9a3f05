/*
 * Exports one object on the bus and keeps its value in a PropertyHelper, which the status callback
 * writes and the property getter reads back.
 */
#include "dbusservicebackend.h"

#include "busnames.h"
#include "comorvexvantrelbackendadaptor.h"
#include "dbusmanager.h"
#include "propertyhelper.h"

namespace {
const QString ConnectedToBackend = QStringLiteral("ConnectedToBackend");
} // namespace

DBusServiceBackend::DBusServiceBackend(QObject* parent)
    : QObject(parent)
    , m_connection(QDBusConnection::systemBus())
{
    // The adaptor is a child of this object and is deleted with it, so no pointer is kept.
    new BackendAdaptor(this);
    DBusManager::instance().registerObject(StationCorePaths::Backend, this);
    m_properties = std::make_unique<PropertyHelper>(StationCorePaths::Backend,
                                                    StationCoreInterfaces::Backend, &m_connection);
    // The value stays false until the first status change arrives.
    m_properties->registerProperty(ConnectedToBackend, false);
}

// Defined here because unique_ptr needs the complete PropertyHelper to delete it, and the header
// only declares that class.
DBusServiceBackend::~DBusServiceBackend() = default;

bool DBusServiceBackend::connectedToBackend() const
{
    return m_properties->property(ConnectedToBackend).toBool();
}

void DBusServiceBackend::onBackendStatusChanged(bool connected)
{
    m_properties->setProperty(ConnectedToBackend, connected);
}
