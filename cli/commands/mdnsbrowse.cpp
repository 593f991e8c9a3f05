#include "mdnsbrowse.h"

#include "clibus.h"
#include "clients.h"
#include "networkmdnsservice.h"
#include "replydecoding.h"
#include "texttable.h"

#include <QTextStream>

#include <array>
#include <cstdio>
#include <optional>

namespace {
struct ServiceType {
    const char* type;
    const char* label;
};

const std::array<ServiceType, 4> Types{{
    {"_knc._tcp", "KNC"},
    {"_knhome._tcp", "KNH"},
    {"_cs._tcp", "CS"},
    {"_modbus._tcp", "Modbus"},
}};

// The text of a failed lookup carries the bus error; the caller shows it nowhere. A lookup
// without an answer adds no rows; the silent peer is named after the command.
std::optional<QString> addServiceRows(TextTable& table, const ComOrvexSysmanagerMdnsInterface& mdns,
                                      QDBusPendingCall lookup, const QString& label)
{
    const std::optional<QDBusMessage> reply = CliBus::await(mdns, lookup);
    if (!reply)
        return std::nullopt;
    if (reply->type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("Failed to lookup %1 - %2").arg(label, lookup.error().message());
    const auto services = ReplyDecoding::decode<QList<NetworkMdnsService>>(*reply);
    for (const NetworkMdnsService& service : services) {
        TextTableRow* row = table.addRow();
        row->setCell(0, label);
        row->setCell(1, service.name);
        row->setCell(2, service.address);
        row->setCell(3, txtValue(service.txt, QStringLiteral("fw")));
        row->setCell(4, txtValue(service.txt, QStringLiteral("serialno")));
    }
    return std::nullopt;
}
} // namespace

QString txtValue(const QStringList& entries, const QString& key)
{
    for (const QString& entry : entries) {
        if (entry.startsWith(key))
            return entry.size() > key.size() ? entry.mid(key.size() + 1) : QString();
    }
    return QStringLiteral("-");
}

bool mdnsBrowse(QStringList, QStringList)
{
    const auto mdns = createMdnsIf();
    QTextStream out(stdout);
    // All four are sent before the first answer is awaited.
    std::array<QDBusPendingCall, Types.size()> lookups{
        mdns->ResolveServiceType(QString::fromLatin1(Types[0].type)),
        mdns->ResolveServiceType(QString::fromLatin1(Types[1].type)),
        mdns->ResolveServiceType(QString::fromLatin1(Types[2].type)),
        mdns->ResolveServiceType(QString::fromLatin1(Types[3].type))};

    TextTable table(5);
    table.addSeparator();
    TextTableRow* header = table.addRow();
    const char* const Headers[] = {"Type", "Name", "Address", "Firmware", "Serial number"};
    for (int column = 0; column < 5; ++column)
        header->setCell(column, QString::fromLatin1(Headers[column]));
    table.addSeparator();
    for (size_t i = 0; i < Types.size(); ++i)
        addServiceRows(table, *mdns, lookups[i], QString::fromLatin1(Types[i].label));
    table.addSeparator();
    table.print(out);
    return true;
}
