#include "wifiobject.h"

#include "comorvexsysmanagerwifiadaptor.h"

#include <QDBusMetaType>

namespace {
const QString WifiInterface = QStringLiteral("com.orvex.sysmanager.wifi");
} // namespace

WifiObject::WifiObject(QObject* parent)
    : SimObject(parent)
{
    qDBusRegisterMetaType<NetworkWifiScanResult>();
    qDBusRegisterMetaType<QList<NetworkWifiScanResult>>();
    new WifiAdaptor(this);
    declareProperty(WifiInterface, QStringLiteral("HotSpotStatus"),
                    QStringLiteral("HotSpotDisabled"));
    for (const char* name : {"Info", "Security", "Ssid", "Status"})
        declareProperty(WifiInterface, QString::fromLatin1(name), QString());
    declareProperty(WifiInterface, QStringLiteral("SignalQuality"), 0u);
}

QString WifiObject::_text(const char* name) const
{
    return readProperty(WifiInterface, QString::fromLatin1(name)).toString();
}

QString WifiObject::HotSpotStatus() const
{
    return _text("HotSpotStatus");
}

QString WifiObject::Info() const
{
    return _text("Info");
}

QString WifiObject::Security() const
{
    return _text("Security");
}

uint WifiObject::SignalQuality() const
{
    return readProperty(WifiInterface, QStringLiteral("SignalQuality")).toUInt();
}

QString WifiObject::Ssid() const
{
    return _text("Ssid");
}

QString WifiObject::Status() const
{
    return _text("Status");
}

void WifiObject::ActivateHotspot()
{
    recordCall();
}

void WifiObject::Connect(const QString&, const QString&, const QString&)
{
    recordCall();
}

void WifiObject::Forget()
{
    recordCall();
}

void WifiObject::Reset()
{
    recordCall();
}

QList<NetworkWifiScanResult> WifiObject::Scan()
{
    recordCall();
    return {};
}
