#include "hwmonif.h"

#include "dbuscall.h"
#include "dbustimings.h"
#include "qthwmonif.h"

HwMonIf::HwMonIf(const QString& service, const QString& path, const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtHwMonIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

HwMonIf::~HwMonIf() = default;

bool HwMonIf::getTamperPinState()
{
    return handleDbusError<bool>(*m_proxy, m_proxy->GetTamperPinState());
}
