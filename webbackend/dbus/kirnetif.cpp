#include "kirnetif.h"

#include "dbustimings.h"
#include "qtkirnetif.h"

#include "webbusnames.h"

using DBusText::fromUtf8;
using DBusText::toUtf8;

KirnetIf::KirnetIf(const QString& service, const QString& path, const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtKirnetIf>(service, path, connection))
    , m_properties(WebBusInterfaces::Kirnet, path, service, connection)
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

KirnetIf::~KirnetIf() = default;

bool KirnetIf::isController()
{
    return readDbusProperty(m_properties, QStringLiteral("IsController")).toBool();
}

bool KirnetIf::usesMil()
{
    return readDbusProperty(m_properties, QStringLiteral("UsesMil")).toBool();
}

bool KirnetIf::milCanReset()
{
    return readDbusProperty(m_properties, QStringLiteral("MilCanReset")).toBool();
}

bool KirnetIf::milIsLocked()
{
    return readDbusProperty(m_properties, QStringLiteral("MilIsLocked")).toBool();
}

bool KirnetIf::milIsPermanentLocked()
{
    return readDbusProperty(m_properties, QStringLiteral("MilIsPermanentLocked")).toBool();
}

void KirnetIf::g100ResetFailure()
{
    QDBusPendingCall call = m_proxy->G100ResetFailure();
    call.waitForFinished();
    if (call.isError())
        throw KirnetException(toUtf8(call.error().message()));
}

bool KirnetIf::g100ResetPermanentLock()
{
    QDBusPendingCall call = m_proxy->G100ResetPermanentLock();
    call.waitForFinished();
    return !call.isError();
}

int KirnetIf::g100TimeUntilReset()
{
    return handleDbusError<int>(*m_proxy, m_proxy->G100TimeUntilReset());
}

QList<QVariantMap> KirnetIf::g100Breaches()
{
    return handleDbusError<QList<QVariantMap>>(*m_proxy, m_proxy->G100Breaches());
}

QList<QVariantMap> KirnetIf::g100Locks()
{
    return handleDbusError<QList<QVariantMap>>(*m_proxy, m_proxy->G100Locks());
}

QList<QVariantMap> KirnetIf::externalMetersStatus()
{
    return handleDbusError<QList<QVariantMap>>(*m_proxy, m_proxy->ExternalMetersStatus());
}
