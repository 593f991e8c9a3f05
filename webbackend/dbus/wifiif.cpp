#include "wifiif.h"

#include "dbustimings.h"
#include "qtwifiif.h"

WifiIf::WifiIf(const QString& service, const QString& path, const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtWifiIf>(service, path, connection))
    , m_properties(QStringLiteral("com.orvex.sysmanager.wifi"), path, service, connection)
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

WifiIf::~WifiIf() = default;

int WifiIf::signalQuality()
{
    return static_cast<int>(
        readDbusProperty(m_properties, QStringLiteral("SignalQuality")).toUInt());
}

std::string WifiIf::_text(const char* name)
{
    return DBusText::toUtf8(readDbusProperty(m_properties, QString::fromLatin1(name)).toString());
}

std::string WifiIf::security()
{
    return _text("Security");
}

std::string WifiIf::status()
{
    return _text("Status");
}

std::string WifiIf::hotSpotStatus()
{
    return _text("HotSpotStatus");
}

std::string WifiIf::ssid()
{
    return _text("Ssid");
}

std::string WifiIf::info()
{
    return _text("Info");
}

std::list<NetworkWifiScanResult> WifiIf::scan()
{
    const QList<NetworkWifiScanResult> reply =
        handleDbusError<QList<NetworkWifiScanResult>>(*m_proxy, m_proxy->Scan());
    return {reply.begin(), reply.end()};
}

void WifiIf::connect(const std::string& ssid, const std::string& passphrase,
                     const std::string& security)
{
    // Its own message, so the long bound stays with this call and not with the proxy.
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_proxy->service(), m_proxy->path(), m_proxy->interface(), QStringLiteral("Connect"));
    call << DBusText::fromUtf8(ssid) << DBusText::fromUtf8(passphrase)
         << DBusText::fromUtf8(security);
    QDBusPendingCall reply =
        m_proxy->connection().asyncCall(call, DBusTimings::current().wifiConnectMs);
    reply.waitForFinished();
    if (reply.isError())
        throw WifiException(DBusText::toUtf8(reply.error().message()));
}

void WifiIf::forget()
{
    handleDbusError(*m_proxy, m_proxy->Forget());
}
