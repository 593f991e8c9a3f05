#include "knfirmwaremanagerif.h"

#include "dbustimings.h"
#include "qtknfirmwaremanagerif.h"

using DBusText::fromUtf8;
using DBusText::toUtf8;

KnFirmwareManagerIf::KnFirmwareManagerIf(const QString& service, const QString& path,
                                         const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtKnFirmwareManagerIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

KnFirmwareManagerIf::~KnFirmwareManagerIf() = default;

int KnFirmwareManagerIf::addFirmware(const QString& path)
{
    return handleDbusError<int>(*m_proxy, m_proxy->addFirmware(path));
}

bool KnFirmwareManagerIf::removeFirmware(int platform)
{
    return handleDbusError<bool>(*m_proxy, m_proxy->removeFirmware(platform));
}
