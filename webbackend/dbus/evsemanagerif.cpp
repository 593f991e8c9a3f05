#include "evsemanagerif.h"

#include "dbuscall.h"
#include "dbustimings.h"
#include "logger.h"
#include "qtevsemanagerif.h"
#include "webbusnames.h"

#include <QDBusMessage>
#include <QDBusVariant>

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
    QDBusMessage get = QDBusMessage::createMethodCall(m_proxy->service(), m_proxy->path(),
                                                      WebBusInterfaces::Properties,
                                                      QStringLiteral("Get"));
    get << m_proxy->interface() << QStringLiteral("outletcontrollers");
    QDBusPendingCall pending = m_proxy->connection().asyncCall(get, m_proxy->timeout());
    pending.waitForFinished();
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        logf(LogWarning, "outletControllers", "Cannot read the outlet count: %s",
             reply.errorMessage().toUtf8().constData());
        return 0;
    }
    QVariant value = reply.arguments().constFirst();
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    bool ok = false;
    const int count = value.toInt(&ok);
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
    return handleDbusError<QString>(m_proxy->GetEmPublicKey(portByte(port)));
}

int EvseManagerIf::triggerRCDSelfTest(int port)
{
    return handleDbusError<int>(m_proxy->TriggerRCDSelfTest(portByte(port)));
}

QVariantMap EvseManagerIf::getProperties(int port)
{
    return handleDbusError<QVariantMap>(m_proxy->GetProperties(portByte(port)));
}

int EvseManagerIf::availableCurrent(int port)
{
    return getProperties(port).value(QStringLiteral("availablecurrent"), 0).toInt();
}

QVariantMap EvseManagerIf::getEvseStatus(int port)
{
    return handleDbusError<QVariantMap>(m_proxy->GetEvseStatus(portByte(port)));
}
