#include "clibus.h"
#include "clients.h"
#include "replydecoding.h"
#include "statuscommands.h"
#include "texttable.h"

#include <QTextStream>

#include <cstdio>

namespace {
struct StatusRow {
    const char* key;
    const char* label;
};

const StatusRow Rows[] = {
    {"uptime", "System Uptime [s]:"},
    {"hasBackendConnection", "Backend Connection Status:"},
    {"enabled", "System Enabled Status:"},
    {"model", "Model:"},
    {"systemserialno", "System Serial Number:"},
    {"serialno", "ZEV Serial Number:"},
    {"mfgdate", "Manufactor date:"},
    {"hwrev", "Hardware Revision:"},
    {"swrev", "Software Revision:"},
    {"vendor", "System Vendor:"},
    {"rfidreaders", "System RFID Readers:"},
    {"mcuversion", "System MCU Version:"},
    {"littleendianrfid", "Little Endian RFID:"},
};

void addRow(TextTable& table, const QString& label, const QString& value)
{
    TextTableRow* row = table.addRow();
    row->setCell(0, label);
    row->setCell(1, value);
}
} // namespace

bool showSystemStatus(QStringList, QStringList)
{
    const auto configuration = createConfigManagerIf();
    QTextStream out(stdout);
    // Each peer's rows are left out when it did not answer; the others still show.
    const QVariantMap status =
        ReplyDecoding::answer<QVariantMap>(*configuration, configuration->systemStatus())
            .value_or(QVariantMap());

    TextTable table(2);
    table.addSeparator();
    addRow(table, QStringLiteral("System Status"), QString());
    table.addSeparator();
    for (const StatusRow& row : Rows) {
        const QString key = QString::fromLatin1(row.key);
        if (status.contains(key))
            addRow(table, QString::fromLatin1(row.label),
                   ReplyDecoding::text(ReplyDecoding::lookup(status, key)));
    }

    const auto network = createNetworkManagerIf();
    const std::optional<QVariant> wan = CliBus::readProperty(*network, "HasWanConnection");
    addRow(table, QStringLiteral("System Internet State:"),
           wan && ReplyDecoding::boolean(*wan) ? QStringLiteral("Connected")
                                               : QStringLiteral("Not Connected"));

    const auto hardwareMonitor = createHardwareMonitorIf();
    const std::optional<QDBusMessage> temperatures =
        CliBus::await(*hardwareMonitor, hardwareMonitor->GetTemperature());
    if (temperatures && temperatures->type() == QDBusMessage::ReplyMessage) {
        // The map's order is the names' character-code order.
        const auto readings = ReplyDecoding::decode<QMap<QString, int>>(*temperatures);
        for (auto it = readings.cbegin(); it != readings.cend(); ++it)
            addRow(table, QStringLiteral("%1 [C]:").arg(it.key()),
                   QString::number(it.value() / 10.0, 'g', 6));
    }
    table.addSeparator();

    out << '\n';
    table.print(out);
    out << '\n';
    return true;
}
