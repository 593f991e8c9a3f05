#include "networkingcontroller.h"

#include "dbusinterfaces.h"
#include "genericreplies.h"

namespace {

QString text(const std::string& value)
{
    return DBusText::fromUtf8(value);
}

} // namespace

NetworkingController::NetworkingController(std::shared_ptr<DBusInterfaces> interfaces,
                                           InterfaceSource source)
    : m_interfaces(std::move(interfaces))
    , m_source(std::move(source))
{
    addEndpoint("GetApiNetworkingHaswanconnection", "GET", "/api/networking/haswanconnection",
                api::bind(this, &NetworkingController::hasWanConnection));
    addEndpoint("GetApiNetworkingGetsiminfo", "GET", "/api/networking/getsiminfo",
                api::bind(this, &NetworkingController::simInfo));
    addEndpoint("PostApiNetworkingUnlocksim", "POST", "/api/networking/unlocksim",
                api::bind(this, &NetworkingController::unlockSim));
    addEndpoint("GetApiNetworkingGetsignalstrength", "GET", "/api/networking/getsignalstrength",
                api::bind(this, &NetworkingController::signalStrength));
    addEndpoint("GetApiNetworkingModemstatus", "GET", "/api/networking/modemstatus",
                api::bind(this, &NetworkingController::modemStatus));
    addEndpoint("GetApiNetworkingGetmodemtype", "GET", "/api/networking/getmodemtype",
                api::bind(this, &NetworkingController::modemType));
    addEndpoint("GetApiNetworkingGetmodemfwversion", "GET", "/api/networking/getmodemfwversion",
                api::bind(this, &NetworkingController::modemFwVersion));
    addEndpoint("GetApiNetworkingGetipaddresses", "GET", "/api/networking/getipaddresses",
                api::bind(this, &NetworkingController::ipAddresses));
}

void NetworkingController::hasWanConnection(RequestContext& request)
{
    auto reply = HasWanConnectionDto::createShared();
    reply->status = QStringLiteral("OK");
    reply->wanconn = m_interfaces->getNetworkManagerIf()->hasWanConnection();
    dto::answer(request, 200, reply);
}

void NetworkingController::simInfo(RequestContext& request)
{
    auto reply = GetSimInfoDto::createShared();
    reply->imei = text(m_interfaces->getModemIf()->imei());
    reply->imsi = text(m_interfaces->getModemSimIf()->imsi());
    reply->usimid = text(m_interfaces->getModemSimIf()->usimId());
    dto::answer(request, 200, reply);
}

void NetworkingController::unlockSim(RequestContext& request)
{
    const auto body = api::readJsonBody<PinDto>(request);
    auto reply = StatusReasonDTOResponse::createShared();
    if (const auto problem = dto::pinProblem(body->pin)) {
        reply->status = QStringLiteral("FAILED");
        reply->reason = *problem;
    } else if (m_interfaces->getModemSimIf()->simLock(false, DBusText::toUtf8(*body->pin))) {
        reply->status = QStringLiteral("OK");
    } else {
        reply->status = QStringLiteral("FAILED");
    }
    dto::answer(request, 200, reply);
}

void NetworkingController::signalStrength(RequestContext& request)
{
    auto reply = SignalStrengthDto::createShared();
    reply->rssi = static_cast<std::int32_t>(m_interfaces->getModemIf()->signalQuality());
    dto::answer(request, 200, reply);
}

void NetworkingController::modemStatus(RequestContext& request)
{
    auto reply = ModemStatusDto::createShared();
    reply->modemStatus = text(m_interfaces->getModemIf()->status());
    dto::answer(request, 200, reply);
}

void NetworkingController::modemType(RequestContext& request)
{
    auto reply = ModemTypeDto::createShared();
    reply->modemtype = dto::modemTypeText(text(m_interfaces->getModemIf()->manufacturer()));
    dto::answer(request, 200, reply);
}

void NetworkingController::modemFwVersion(RequestContext& request)
{
    auto reply = ModemFwVersionDto::createShared();
    reply->modemfwversion = text(m_interfaces->getModemIf()->firmwareVersion());
    dto::answer(request, 200, reply);
}

void NetworkingController::ipAddresses(RequestContext& request)
{
    dto::answer(request, 200, dto::interfaceList(m_source()));
}
