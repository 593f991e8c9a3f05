#include "managementif.h"

#include "comorvexmanagementinterface.h"
#include "dbustimings.h"
#include "webpaths.h"

#include <cstdio>

using DBusText::fromUtf8;

ManagementIf::ManagementIf(const QString& service, const QString& path,
                           const QDBusConnection& connection)
    : m_proxy(std::make_unique<ComOrvexManagementInterface>(service, path, connection))
    , m_properties(QStringLiteral("com.orvex.Management"), path, service, connection)
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

ManagementIf::~ManagementIf() = default;

int ManagementIf::stationState()
{
    return readDbusProperty(m_properties, QStringLiteral("StationState")).toInt();
}

void ManagementIf::resetSystem(const std::string& reason)
{
    handleDbusError(*m_proxy, m_proxy->ResetSystem(fromUtf8(reason)));
}

void ManagementIf::softResetSystem(const std::string& reason)
{
    const std::string file = WebPaths::resolve("/tmp/vt-start-reason");
    if (std::FILE* stream = std::fopen(file.c_str(), "w")) {
        std::fputs("webreset\n", stream);
        std::fclose(stream);
    }
    handleDbusError(*m_proxy, m_proxy->SoftResetSystem(fromUtf8(reason)));
}
