#include "clients.h"
#include "evsemanagertypes.h"
#include "labelledlines.h"
#include "replydecoding.h"
#include "statuscommands.h"

#include <QTextStream>

#include <cstdio>

namespace {
// The port travels as a byte.
constexpr int HighestPort = 255;

QString connectorName(const QVariant& value)
{
    return connectorTypeName(int(ReplyDecoding::integer(value)));
}

QString chargeStateText(const QVariant& value)
{
    return chargeStateName(int(ReplyDecoding::integer(value)));
}

const LabelledLine Lines[] = {
    {"connector_type", "Connector Type: ", connectorName, ""},
    {"fuse_ok", "Fuse OK: ", ReplyDecoding::text, ""},
    {"charge_state", "Charge state: ", chargeStateText, ""},
    {"cp_state", "CP state: ", ReplyDecoding::text, ""},
    {"ev_current_assignment", "Charge current limit: ", ReplyDecoding::text, " A"},
    {"total_energy", "Total accumulated energy: ", ReplyDecoding::text, " kWh"},
    {"session_energy", "Session energy: ", ReplyDecoding::text, " kWh"},
    {"power", "Charge Power: ", ReplyDecoding::text, " W"},
    {"current1", "Charge current phase 1: ", ReplyDecoding::text, " A"},
    {"current2", "Charge current phase 2: ", ReplyDecoding::text, " A"},
    {"current3", "Charge current phase 3: ", ReplyDecoding::text, " A"},
    {"currentn", "Charge current N: ", ReplyDecoding::text, " A"},
    {"voltage1", "Charge voltage phase 1: ", ReplyDecoding::text, " V"},
    {"voltage2", "Charge voltage phase 2: ", ReplyDecoding::text, " V"},
    {"voltage3", "Charge voltage phase 3: ", ReplyDecoding::text, " V"},
    {"power_factor1", "Power factor phase 1: ", ReplyDecoding::text, " %"},
    {"power_factor2", "Power factor phase 2: ", ReplyDecoding::text, " %"},
    {"power_factor3", "Power factor phase 3: ", ReplyDecoding::text, " %"},
    {"frequency", "Frequency: ", ReplyDecoding::text, " Hz"},
};
} // namespace

QString chargeStateName(int chargeState)
{
    // The shared display names; the enumerator Unknown and anything beyond show alike.
    const int unknown = int(EvseManagerTypes::ChargeState::Unknown);
    if (chargeState < 0 || chargeState > unknown)
        return QStringLiteral("Unknown");
    return EvseManagerTypes::toString(EvseManagerTypes::ChargeState(chargeState));
}

QString connectorTypeName(int connectorType)
{
    static const char* const Names[] = {"Schuko", "SAE1772", "MennekesCable", "MennekesOutlet"};
    if (connectorType < 0 || connectorType >= int(std::size(Names)))
        return QStringLiteral("Unknown");
    return QString::fromLatin1(Names[connectorType]);
}

bool showEmbeddedControllers(QStringList, QStringList)
{
    const auto nodeManager = createOutletNodeManagerIf();
    const auto configuration = createConfigManagerIf();
    QTextStream out(stdout);
    const std::optional<int> outlets =
        ReplyDecoding::answer<int>(*configuration, configuration->numOutlets());
    if (!outlets)
        return true;
    for (int port = 1; port <= qMin(*outlets, HighestPort); ++port) {
        const std::optional<QVariantMap> status = ReplyDecoding::answer<QVariantMap>(
            *nodeManager, nodeManager->GetEvseStatus(uchar(port)));
        // The outlets shown so far stay; the silent outlet daemon is named after them.
        if (!status)
            break;
        out << "\nEVSE: " << port << '\n';
        printLabelledLines(out, *status, Lines);
    }
    return true;
}
