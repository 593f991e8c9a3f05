#include "diagnosticsmanagerif.h"

#include "dbustimings.h"
#include "qtdiagnosticsmanagerif.h"

using DBusText::fromUtf8;
using DBusText::toUtf8;

DiagnosticsManagerIf::DiagnosticsManagerIf(const QString& service, const QString& path,
                                           const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtDiagnosticsManagerIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

DiagnosticsManagerIf::~DiagnosticsManagerIf() = default;

std::string DiagnosticsManagerIf::knStatus()
{
    return toUtf8(handleDbusError<QString>(*m_proxy, m_proxy->knStatus()));
}
