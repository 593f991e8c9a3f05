#include "wificontroller.h"

#include "dbusinterfaces.h"
#include "genericreplies.h"
#include "wifidtos.h"

namespace {

QString text(const std::string& value)
{
    return DBusText::fromUtf8(value);
}

} // namespace

WifiController::WifiController(std::shared_ptr<DBusInterfaces> interfaces)
    : m_interfaces(std::move(interfaces))
{
    addEndpoint("GetApiNetworkingWifiStatus", "GET", "/api/networking/wifi/status",
                api::bind(this, &WifiController::status));
    addEndpoint("GetApiNetworkingWifiInfo", "GET", "/api/networking/wifi/info",
                api::bind(this, &WifiController::info));
    addEndpoint("GetApiNetworkingWifiScan", "GET", "/api/networking/wifi/scan",
                api::bind(this, &WifiController::scan));
    addEndpoint("PostApiNetworkingWifiConnect", "POST", "/api/networking/wifi/connect",
                api::bind(this, &WifiController::connect));
    addEndpoint("PostApiNetworkingWifiForget", "POST", "/api/networking/wifi/forget",
                api::bind(this, &WifiController::forget));
}

void WifiController::status(RequestContext& request)
{
    auto reply = NetworkStatusDto::createShared();
    reply->status = text(m_interfaces->getWifiIf()->status());
    reply->hotSpotStatus = text(m_interfaces->getWifiIf()->hotSpotStatus());
    reply->security = text(m_interfaces->getWifiIf()->security());
    reply->ssid = text(m_interfaces->getWifiIf()->ssid());
    reply->signalQuality = m_interfaces->getWifiIf()->signalQuality();
    dto::answer(request, 200, reply);
}

void WifiController::info(RequestContext& request)
{
    auto reply = WifiTypeDto::createShared();
    reply->type = text(m_interfaces->getWifiIf()->info());
    dto::answer(request, 200, reply);
}

void WifiController::scan(RequestContext& request)
{
    QList<dto::WifiScanRecord> records;
    for (const NetworkWifiScanResult& network : m_interfaces->getWifiIf()->scan())
        records.append({network.ssid, network.signalQuality, network.security,
                        network.connectionPossible, network.connectionNotPossibleReason});
    dto::answer(request, 200, dto::wifiScan(records));
}

void WifiController::connect(RequestContext& request)
{
    const auto body = api::readJsonBody<WifiConnectDto>(request);
    auto reply = StatusReasonDTOResponse::createShared();
    if (!body->ssid) {
        reply->status = QStringLiteral("FAILED");
        reply->reason = QStringLiteral("Missing ssid");
        dto::answer(request, 200, reply);
        return;
    }
    try {
        m_interfaces->getWifiIf()->connect(DBusText::toUtf8(*body->ssid),
                                           DBusText::toUtf8(body->passphrase.value_or(QString())),
                                           DBusText::toUtf8(body->security.value_or(QString())));
        reply->status = QStringLiteral("OK");
    } catch (const WifiException& error) {
        reply->status = QStringLiteral("FAILED");
        reply->reason = QString::fromUtf8(error.what());
    }
    dto::answer(request, 200, reply);
}

void WifiController::forget(RequestContext& request)
{
    m_interfaces->getWifiIf()->forget();
    auto reply = StatusDTOResponse::createShared();
    reply->status = QStringLiteral("OK");
    dto::answer(request, 200, reply);
}
