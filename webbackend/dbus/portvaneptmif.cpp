#include "portvaneptmif.h"

#include "dbuscall.h"
#include "dbustimings.h"
#include "qtportvaneptmif.h"

PortvanePtmIf::PortvanePtmIf(const QString& service, const QString& path,
                             const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtPortvanePtmIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

PortvanePtmIf::~PortvanePtmIf() = default;

bool PortvanePtmIf::testRS485()
{
    return handleDbusError<bool>(*m_proxy, m_proxy->TestRS485());
}
