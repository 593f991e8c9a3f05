#include "clients.h"
#include "evsemanagertypes.h"
#include "replydecoding.h"
#include "statuscommands.h"

#include <QTextStream>

#include <cstdio>

namespace {
// The port travels as a byte.
constexpr int HighestPort = 255;

enum class Shown { Text, ConnectorName, ChargeStateName };

struct StatusLine {
    const char* key;
    const char* label;
    Shown shown;
    const char* unit;
};

const StatusLine Lines[] = {
    {"connector_type", "Connector Type: ", Shown::ConnectorName, ""},
    {"fuse_ok", "Fuse OK: ", Shown::Text, ""},
    {"charge_state", "Charge state: ", Shown::ChargeStateName, ""},
    {"cp_state", "CP state: ", Shown::Text, ""},
    {"ev_current_assignment", "Charge current limit: ", Shown::Text, " A"},
    {"total_energy", "Total accumulated energy: ", Shown::Text, " kWh"},
    {"session_energy", "Session energy: ", Shown::Text, " kWh"},
    {"power", "Charge Power: ", Shown::Text, " W"},
    {"current1", "Charge current phase 1: ", Shown::Text, " A"},
    {"current2", "Charge current phase 2: ", Shown::Text, " A"},
    {"current3", "Charge current phase 3: ", Shown::Text, " A"},
    {"currentn", "Charge current N: ", Shown::Text, " A"},
    {"voltage1", "Charge voltage phase 1: ", Shown::Text, " V"},
    {"voltage2", "Charge voltage phase 2: ", Shown::Text, " V"},
    {"voltage3", "Charge voltage phase 3: ", Shown::Text, " V"},
    {"power_factor1", "Power factor phase 1: ", Shown::Text, " %"},
    {"power_factor2", "Power factor phase 2: ", Shown::Text, " %"},
    {"power_factor3", "Power factor phase 3: ", Shown::Text, " %"},
    {"frequency", "Frequency: ", Shown::Text, " Hz"},
};

QString shownValue(const QVariant& value, Shown shown)
{
    switch (shown) {
    case Shown::ConnectorName:
        return connectorTypeName(int(ReplyDecoding::integer(value)));
    case Shown::ChargeStateName:
        return chargeStateName(int(ReplyDecoding::integer(value)));
    case Shown::Text:
        break;
    }
    return ReplyDecoding::text(value);
}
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
    const int outlets = qMin(ReplyDecoding::decode<int>(configuration->numOutlets()), HighestPort);
    for (int port = 1; port <= outlets; ++port) {
        out << "\nEVSE: " << port << '\n';
        const QVariantMap status =
            ReplyDecoding::decode<QVariantMap>(nodeManager->GetEvseStatus(uchar(port)));
        for (const StatusLine& line : Lines) {
            const QString key = QString::fromLatin1(line.key);
            if (!status.contains(key))
                continue;
            out << line.label << shownValue(ReplyDecoding::lookup(status, key), line.shown)
                << line.unit << '\n';
        }
    }
    return true;
}
