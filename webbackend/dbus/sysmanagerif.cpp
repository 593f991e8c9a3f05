#include "sysmanagerif.h"

#include "comorvexdiagnosticsinterface.h"
#include "comorvexfactoryinterface.h"
#include "comorvexrestrictedinterface.h"
#include "comorvexsysteminterface.h"
#include "comorvextimeinterface.h"
#include "comorvexupgradeinterface.h"
#include "dbuscall.h"
#include "dbustimings.h"

#include <QDBusMessage>

using DBusText::fromUtf8;

namespace {
template <typename Proxy>
std::unique_ptr<Proxy> makeProxy(const QString& service, const QString& path,
                                 const QDBusConnection& connection)
{
    auto proxy = std::make_unique<Proxy>(service, path, connection);
    proxy->setTimeout(DBusTimings::current().defaultCallMs);
    return proxy;
}
} // namespace

SysManagerIf::SysManagerIf(const QString& service, const QString& path,
                           const QDBusConnection& connection)
    : m_diagnostics(makeProxy<ComOrvexDiagnosticsInterface>(service, path, connection))
    , m_factory(makeProxy<ComOrvexFactoryInterface>(service, path, connection))
    , m_system(makeProxy<ComOrvexSystemInterface>(service, path, connection))
    , m_time(makeProxy<ComOrvexTimeInterface>(service, path, connection))
    , m_upgrade(makeProxy<ComOrvexUpgradeInterface>(service, path, connection))
    , m_restricted(makeProxy<ComOrvexRestrictedInterface>(service, path, connection))
{}

SysManagerIf::~SysManagerIf() = default;

bool SysManagerIf::assembleDiagnostics(const std::string& outputFile)
{
    // Its own message, so its long bound stays with this call and not with the proxy.
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_diagnostics->service(), m_diagnostics->path(), m_diagnostics->interface(),
        QStringLiteral("AssembleDiagnostics"));
    call << fromUtf8(outputFile) << QString() << QString();
    QDBusPendingReply<bool> reply =
        m_diagnostics->connection().asyncCall(call, DBusTimings::current().diagnosticsMs);
    reply.waitForFinished();
    if (reply.isError() && DBusCall::isNoAnswer(reply.error()))
        DBusCall::throwNoAnswer(m_diagnostics->service());
    if (reply.isError())
        throw HttpError(500, "DBus error");
    return reply.value();
}

int SysManagerIf::factorySnapshot()
{
    return handleDbusError<int>(*m_factory, m_factory->FactorySnapshot());
}

int SysManagerIf::factoryReset()
{
    return handleDbusError<int>(*m_factory, m_factory->FactoryReset());
}

void SysManagerIf::syncFileSystem()
{
    handleDbusError(*m_system, m_system->SyncFileSystem());
}

bool SysManagerIf::clearSecurityWarning()
{
    return handleDbusError<bool>(*m_system, m_system->ClearSecurityWarning());
}

void SysManagerIf::setFwEnvVariable(const std::string& key, const std::string& value)
{
    handleDbusError(*m_system, m_system->SetFwEnvVariable(fromUtf8(key), fromUtf8(value)));
}

bool SysManagerIf::setTime(const std::string& date)
{
    return handleDbusError<bool>(*m_time, m_time->SetTime(fromUtf8(date)));
}

void SysManagerIf::performUpgrade(bool allowDowngrade)
{
    handleDbusError(*m_upgrade, m_upgrade->PerformUpgrade(allowDowngrade));
}

int SysManagerIf::runPpa()
{
    return handleDbusError<int>(*m_restricted, m_restricted->RunPpa());
}
