#include "evsemanagerif.h"

#include "dbuscall.h"
#include "dbustimings.h"
#include "logger.h"
#include "qtevsemanagerif.h"

EvseManagerIf::EvseManagerIf(const QString& service, const QString& path,
                             const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtEvseManagerIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

EvseManagerIf::~EvseManagerIf() = default;

int EvseManagerIf::outletControllers()
{
    // Read like the proxy's own property, but with the error at hand to log it.
    const DBusPropertyInterface properties(m_proxy->interface(), m_proxy->path(),
                                           m_proxy->service(), m_proxy->connection());
    const QDBusMessage reply =
        DBusCall::getProperty(properties, QStringLiteral("outletcontrollers"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        logf(LogWarning, "outletControllers", "Cannot read the outlet count: %s",
             reply.errorMessage().toUtf8().constData());
        return 0;
    }
    bool ok = false;
    const int count = DBusCall::propertyValue(reply).toInt(&ok);
    return ok ? count : 0;
}

namespace {
uchar portByte(int port)
{
    return static_cast<uchar>(port & 0xff);
}
} // namespace

QString EvseManagerIf::getEmPublicKey(int port)
{
    return handleDbusError<QString>(*m_proxy, m_proxy->GetEmPublicKey(portByte(port)));
}

int EvseManagerIf::triggerRCDSelfTest(int port)
{
    return handleDbusError<int>(*m_proxy, m_proxy->TriggerRCDSelfTest(portByte(port)));
}

QVariantMap EvseManagerIf::getProperties(int port)
{
    return handleDbusError<QVariantMap>(*m_proxy, m_proxy->GetProperties(portByte(port)));
}

int EvseManagerIf::availableCurrent(int port)
{
    return getProperties(port).value(QStringLiteral("availablecurrent"), 0).toInt();
}

QVariantMap EvseManagerIf::getEvseStatus(int port)
{
    return handleDbusError<QVariantMap>(*m_proxy, m_proxy->GetEvseStatus(portByte(port)));
}
