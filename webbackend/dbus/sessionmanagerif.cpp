#include "sessionmanagerif.h"

#include "dbustimings.h"
#include "qtsessionmanagerif.h"

using DBusText::fromUtf8;
using DBusText::toUtf8;

SessionManagerIf::SessionManagerIf(const QString& service, const QString& path,
                                   const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtSessionManagerIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

SessionManagerIf::~SessionManagerIf() = default;

std::string SessionManagerIf::getMac(int port)
{
    return toUtf8(handleDbusError<QString>(*m_proxy, m_proxy->GetMac(port)));
}
