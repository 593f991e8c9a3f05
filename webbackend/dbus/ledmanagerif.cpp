#include "ledmanagerif.h"

#include "dbuscall.h"
#include "dbustimings.h"
#include "qtledmanagerif.h"

LedManagerIf::LedManagerIf(const QString& service, const QString& path,
                           const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtLedManagerIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

LedManagerIf::~LedManagerIf() = default;

void LedManagerIf::setRfidBrightness(int percentage)
{
    handleDbusError(*m_proxy, m_proxy->setRfidBrightness(percentage));
}

void LedManagerIf::indicateRfid(int indication)
{
    handleDbusError(*m_proxy, m_proxy->indicateRfid(indication));
}
