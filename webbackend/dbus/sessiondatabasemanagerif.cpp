#include "sessiondatabasemanagerif.h"

#include "dbustimings.h"
#include "qtsessiondatabasemanagerif.h"

using DBusText::fromUtf8;
using DBusText::toUtf8;

SessionDatabaseManagerIf::SessionDatabaseManagerIf(const QString& service, const QString& path,
                                                   const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtSessionDatabaseManagerIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

SessionDatabaseManagerIf::~SessionDatabaseManagerIf() = default;

void SessionDatabaseManagerIf::clearSessions()
{
    handleDbusError(*m_proxy, m_proxy->clearSessions());
}
