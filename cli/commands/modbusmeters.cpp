#include "clients.h"
#include "replydecoding.h"
#include "statuscommands.h"
#include "texttable.h"

#include <QTextStream>

#include <array>
#include <cstdio>

namespace {
const QString PathPrefix = QStringLiteral("modbus");

// The path without "modbus" and the separator after it; any other path as it is.
QString addressText(const QString& path)
{
    return path.startsWith(PathPrefix) ? path.mid(PathPrefix.size() + 1) : path;
}
} // namespace

bool showModbusMeters(QStringList, QStringList)
{
    const auto meters = createMeasurementManagerIf();
    QTextStream out(stdout);
    const std::optional<QStringList> paths =
        ReplyDecoding::answer<QStringList>(*meters, meters->meterList());
    if (!paths)
        return true;

    TextTable table(7);
    table.addSeparator();
    TextTableRow* header = table.addRow();
    const char* const Headers[] = {"Model:SerialNo", "Address", "E (kWh)", "P (W)",
                                   "L1 (A)",         "L2 (A)",  "L3 (A)"};
    for (int column = 0; column < 7; ++column)
        header->setCell(column, QString::fromLatin1(Headers[column]));
    table.addSeparator();

    for (const QString& path : *paths) {
        const std::optional<QString> info =
            ReplyDecoding::answer<QString>(*meters, meters->info(path));
        if (!info)
            break;
        // All five are in flight before the first answer is read.
        const std::array<QDBusPendingCall, 5> calls{
            meters->totalEnergy(path), meters->power(path), meters->current(path, 1),
            meters->current(path, 2), meters->current(path, 3)};
        std::array<double, 5> values{};
        bool answered = true;
        for (size_t i = 0; i < calls.size() && answered; ++i) {
            const std::optional<double> value = ReplyDecoding::answer<double>(*meters, calls[i]);
            answered = value.has_value();
            values[i] = value.value_or(0.0);
        }
        // The meters shown so far stay; the silent outlet daemon is named after the table.
        if (!answered)
            break;
        TextTableRow* row = table.addRow();
        row->setCell(0, *info);
        row->setCell(1, addressText(path));
        for (size_t i = 0; i < values.size(); ++i)
            row->setCell(2 + int(i), values[i]);
    }
    table.addSeparator();

    out << '\n';
    table.print(out);
    out << '\n';
    return true;
}
