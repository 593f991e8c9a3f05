/*
 * Routes a call from the central system to the member that answers it. handle() turns the action
 * name into a position in one static table, runs the handler stored there and wraps the object it
 * returns in a CALLRESULT carrying the call's unique id. DataTransfer goes through a second stage,
 * where the vendor id selects a name list and the message id's position in it selects the handler.
 * An unknown action ends in an exception, while an unknown vendor or message is an ordinary answer
 * with a status word.
 */
#include "chargepoint16.h"

#include "embeddedstation.h"
#include "ocppfields.h"
#include "ocppwirenames.h"

#include <array>

namespace Ocpp {
namespace {
using Handler = QJsonObject (*)(ChargePoint16&, const QJsonObject&);

// A row holds no object: the lambdas capture nothing, so they convert to plain function pointers
// and get the ChargePoint16 at call time.
struct Action {
    QLatin1StringView name;
    Handler handler; // none: never handled
};

// The order is a contract: _handleDataTransfer switches on these positions as bare numbers, from
// KnStatus at 0 to SendLocalList at 5. Moving or inserting a name without renumbering the cases
// sends messages to the wrong handler; a name appended without a case falls into the default.
const QLatin1StringView HalvernMessages[] = {
    QLatin1StringView("KnStatus"),      QLatin1StringView("KnIniInstall"),
    QLatin1StringView("KnIniRetrieve"), QLatin1StringView("KnIniRemove"),
    QLatin1StringView("GetLocalList"),  QLatin1StringView("SendLocalList"),
};
// Bound in the same way to the second switch in _handleDataTransfer, from KnClientStatus at 0 to
// FinalCost at 3.
const QLatin1StringView OrvexMessages[] = {
    QLatin1StringView("KnClientStatus"),
    QLatin1StringView("G100ResetFailure"),
    QLatin1StringView("RunningCost"),
    QLatin1StringView("FinalCost"),
};

// N is taken from the array, so the result for an unknown name follows the list as it grows: 6 for
// the first list, 4 for the second. The comparison is exact, case included.
template <size_t N> int indexIn(const QLatin1StringView (&names)[N], const QString& name)
{
    for (size_t i = 0; i < N; ++i)
        if (names[i] == name)
            return int(i);
    return int(N);
}

QJsonObject status(const char* word)
{
    return {{QStringLiteral("status"), QLatin1String(word)}};
}

// The "data" of a vendor request that needs one: JSON text holding an object; text that
// holds none reads as an empty request.
QJsonObject requiredData(const QJsonObject& payload)
{
    requireField(payload, QStringLiteral("data"));
    return parseJsonObject(getString(payload, QStringLiteral("data")));
}

// Being [[noreturn]], it lets handle() use the id and the handler right after the checks, as
// control leaves here only by the exception.
[[noreturn]] void notImplemented()
{
    throw OcppWsError::NotImplemented();
}
} // namespace

// The order is the action's number.
struct ChargePoint16Table {
    // The table is built on first use and shared by reference afterwards. It sits in the struct
    // that ChargePoint16 names as a friend, which is what lets these lambdas call the private
    // handlers.
    static const std::array<Action, 19>& actions()
    {
        // The size is part of the type: a row too many does not compile, while a row too few
        // leaves an entry with an empty name and a null handler, which handle() answers as not
        // implemented.
        static const std::array<Action, 19> table{{
            {QLatin1StringView("CancelReservation"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleCancelReservation(p);
             }},
            {QLatin1StringView("ChangeAvailability"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleChangeAvailability(p);
             }},
            {QLatin1StringView("ChangeConfiguration"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleChangeConfiguration(p);
             }},
            {QLatin1StringView("ClearCache"),
             [](ChargePoint16& c, const QJsonObject&) {
                 return c._handleClearCache();
             }},
            {QLatin1StringView("ClearChargingProfile"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleClearChargingProfile(p);
             }},
            {QLatin1StringView("DataTransfer"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleDataTransfer(p);
             }},
            {QLatin1StringView("GetCompositeSchedule"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleGetCompositeSchedule(p);
             }},
            {QLatin1StringView("GetConfiguration"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleGetConfiguration(p);
             }},
            {QLatin1StringView("GetDiagnostics"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleGetDiagnostics(p);
             }},
            {QLatin1StringView("GetLocalListVersion"),
             [](ChargePoint16& c, const QJsonObject&) {
                 return c._handleGetLocalListVersion();
             }},
            {QLatin1StringView("RemoteStartTransaction"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleRemoteStartTransaction(p);
             }},
            {QLatin1StringView("RemoteStopTransaction"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleRemoteStopTransaction(p);
             }},
            {QLatin1StringView("ReserveNow"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleReserveNow(p);
             }},
            {QLatin1StringView("Reset"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleReset(p);
             }},
            {QLatin1StringView("SendLocalList"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleSendLocalList(p);
             }},
            {QLatin1StringView("SetChargingProfile"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleSetChargingProfile(p);
             }},
            {QLatin1StringView("TriggerMessage"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleTriggerMessage(p);
             }},
            {QLatin1StringView("UnlockConnector"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleUnlockConnector(p);
             }},
            {QLatin1StringView("UpdateFirmware"),
             [](ChargePoint16& c, const QJsonObject& p) {
                 return c._handleUpdateFirmware(p);
             }},
        }};
        return table;
    }
};

// A null station is accepted: handle() then skips the heartbeat restart and _outlet() finds no
// outlet.
ChargePoint16::ChargePoint16(EmbeddedStation* station)
    : m_station(station)
{}

ChargePoint16::ChargePoint16()
    : ChargePoint16(EmbeddedStation::instance())
{}

void ChargePoint16::setLoadBalancing(LoadBalancingController::Provider provider)
{
    m_loadBalancing = std::move(provider);
}

// Asks the provider at each call and keeps no answer, so a controller that comes or goes later is
// noticed. Callers must expect null.
LoadBalancingController* ChargePoint16::_loadBalancing() const
{
    return m_loadBalancing ? m_loadBalancing() : nullptr;
}

// Linear search, exact in case: "Reset" gives 13, "reset" gives -1.
int ChargePoint16::actionId(const QString& action)
{
    const auto& actions = ChargePoint16Table::actions();
    for (size_t i = 0; i < actions.size(); ++i)
        if (actions[i].name == action)
            return int(i);
    return -1;
}

int ChargePoint16::vendorMessageId(const QString& messageId)
{
    return indexIn(HalvernMessages, messageId);
}

int ChargePoint16::orvexMessageId(const QString& messageId)
{
    return indexIn(OrvexMessages, messageId);
}

// An exception from a handler passes straight through, so the caller gets no reply object and the
// heartbeat timer is left as it was.
OcppMessage ChargePoint16::handle(const OcppMessage& call)
{
    const int id = actionId(call.action());
    if (id < 0)
        notImplemented();
    const Handler handler = ChargePoint16Table::actions()[size_t(id)].handler;
    // Guards the call through the pointer, since a row may name an action without having a
    // handler.
    if (!handler)
        notImplemented();
    OcppMessage reply(OcppMessage::CallResult, call.uniqueId());
    reply.setPayload(handler(*this, call.payload()));
    if (m_station)
        m_station->restartHeartbeatTimer();
    return reply;
}

QJsonObject ChargePoint16::_handleDataTransfer(QJsonObject payload)
{
    requireField(payload, QStringLiteral("vendorId"));
    const QString vendorId = getString(payload, QStringLiteral("vendorId"), MaxLength::CiString255);
    // Read loosely: a messageId of another type is an unknown message, yet a text keeps its
    // schema's length.
    const QString messageId =
        payload.value(QLatin1String("messageId")).isString()
            ? getString(payload, QStringLiteral("messageId"), MaxLength::CiString50)
            : QString();

    if (vendorId == WireNames::HalvernVendor) {
        switch (vendorMessageId(messageId)) {
        case 0:
            return _handleKnStatus();
        case 1:
            // The data is parsed before the handler is entered, so the handler starts with an
            // object, possibly an empty one. Only cases 1 and 5 of this vendor look at "data".
            return _handleKnIniInstall(requiredData(payload));
        case 2:
            return _handleKnIniRetrieve();
        case 3:
            return _handleKnIniRemove();
        case 4:
            return _handleGetLocalList();
        case 5:
            return _handleSendLocalListDataTransfer(requiredData(payload));
        default:
            return status("UnknownMessageId");
        }
    }
    if (vendorId == WireNames::OrvexVendor) {
        switch (orvexMessageId(messageId)) {
        case 0: {
            const QJsonValue data = payload.value(QLatin1String("data"));
            // Data is optional here, unlike in the cases that use requiredData(): a missing field
            // or one that is no string arrives as an empty string.
            return _handleKnClientStatus(data.isString() ? data.toString() : QString());
        }
        case 1:
            return _handleG100ResetFailure();
        case 2:
            return _handleRunningCost(requiredData(payload));
        case 3:
            return _handleFinalCost(requiredData(payload));
        default:
            return status("UnknownMessageId");
        }
    }
    return status("UnknownVendorId");
}

} // namespace Ocpp
