#include "modemsimif.h"

#include "dbustimings.h"
#include "qtmodemsimif.h"

ModemSimIf::ModemSimIf(const QString& service, const QString& path,
                       const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtModemSimIf>(service, path, connection))
    , m_properties(QStringLiteral("com.orvex.sysmanager.sim"), path, service, connection)
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

ModemSimIf::~ModemSimIf() = default;

std::string ModemSimIf::imsi()
{
    return DBusText::toUtf8(readDbusProperty(m_properties, QStringLiteral("Imsi")).toString());
}

std::string ModemSimIf::usimId()
{
    return DBusText::toUtf8(readDbusProperty(m_properties, QStringLiteral("UsimId")).toString());
}

bool ModemSimIf::simLock(bool lock, const std::string& pin)
{
    return handleDbusError<bool>(*m_proxy, m_proxy->simLock(lock, DBusText::fromUtf8(pin)));
}
