/*
 * Prints the charging tree and its external meters as tables, and the tree file with its
 * pre-shared keys masked. showKnStatus() joins two sources: a JSON array of node records from the
 * diagnostics client, and the tree file, which supplies the scheduler and the type and meter of
 * inner nodes. addNodeRows() turns a record into one or two rows in the order received, so the
 * indentation alone shows the tree. Rows are collected before anything is printed, since a
 * column's width depends on its widest cell.
 */
#include "kirnetcommands.h"

#include "clibus.h"
#include "clients.h"
#include "clipaths.h"
#include "replydecoding.h"
#include "sensitivesettings.h"
#include "texttable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {
namespace Colour {
const QString Green = QStringLiteral("\x1b[32m");
const QString Blue = QStringLiteral("\x1b[0;34m");
const QString BoldYellow = QStringLiteral("\x1b[1;33m");
const QString White = QStringLiteral("\x1b[37m");
const QString Red = QStringLiteral("\x1b[31m");
const QString Magenta = QStringLiteral("\x1b[0;35m");
const QString Reset = QStringLiteral("\x1b[0m");
} // namespace Colour

// A record cannot ask for more indentation than a real tree has levels.
constexpr int MaxDepth = 32;

// The values index both Headers and the cells of a row, so a new column needs the same place in
// both lists, ahead of ColumnCount. One header text too many does not compile; one too few leaves
// a null pointer at the end.
enum Column {
    Node,
    Port,
    Rating,
    Lim1,
    Lim2,
    Lim3,
    MinMax,
    Pwm,
    A1,
    A2,
    A3,
    M1,
    M2,
    M3,
    PhaseColumn,
    S,
    T,
    O,
    Type,
    ColumnCount
};

const char* const Headers[ColumnCount] = {
    "Node", "Port", "Rating", "Lim1", "Lim2",  "Lim3", "Min/Max", "PWM", "A1",  "A2",
    "A3",   "M1",   "M2",     "M3",   "Phase", "S",    "T",       "O",   "Type"};

struct StateCode {
    QString code;
    QString colour;
};

// The number is a position in the table: 0 gives AVAL, 4 gives FLTY and 14 gives STHT. An entry
// put in the middle would shift the meaning of all numbers after it.
StateCode stateCode(int chargeState)
{
    static const StateCode Codes[] = {
        {QStringLiteral("AVAL"), Colour::Green},      {QStringLiteral("CHRG"), Colour::Blue},
        {QStringLiteral("PAUS"), Colour::Blue},       {QStringLiteral("EVRD"), Colour::Blue},
        {QStringLiteral("FLTY"), Colour::Red},        {QStringLiteral("DSBL"), Colour::White},
        {QStringLiteral("CONN"), Colour::Green},      {QStringLiteral("PNTY"), Colour::Blue},
        {QStringLiteral("NCRQ"), Colour::Blue},       {QStringLiteral("AUTH"), Colour::Green},
        {QStringLiteral("INVL"), Colour::BoldYellow}, {QStringLiteral("GONE"), Colour::Blue},
        {QStringLiteral("DONE"), Colour::Blue},       {QStringLiteral("SUHT"), Colour::Blue},
        {QStringLiteral("STHT"), Colour::Red},
    };
    // Must come before the indexing, since a plain array does not check its bounds: -1 and 15 both
    // give a red ERR.
    if (chargeState < 0 || chargeState >= int(std::size(Codes)))
        return {QStringLiteral("ERR"), Colour::Red};
    return Codes[chargeState];
}

// The escape sequences take no room on the terminal, so the visible length is passed along: "CHRG"
// in blue is 15 characters long but counts as 4. Measured as a whole, it would widen its column by
// 11. Taking size() as the width holds for text of one-column characters, such as the codes used
// here.
void setColoured(TextTableRow* row, int column, const QString& colour, const QString& text)
{
    row->setCell(column, colour + text + Colour::Reset, int(text.size()));
}

QString readIniKey(QSettings& settings, const QString& identity, const QString& key)
{
    // The same settings object serves all nodes, so the group must be closed again: left open, the
    // next node's section would be sought inside this one.
    settings.beginGroup(identity);
    const QString value = settings.value(key).toString();
    settings.endGroup();
    return value;
}

void addHeader(TextTable& table, const char* const* headers, int count)
{
    TextTableRow* header = table.addRow();
    for (int column = 0; column < count; ++column)
        header->setCell(column, QString::fromLatin1(headers[column]));
}

// Text that does not parse, or parses to something other than an array, gives no records, and the
// table then shows only its header.
QJsonArray nodeRecords(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return document.isArray() ? document.array() : QJsonArray();
}

void addNodeRows(TextTable& table, const QJsonObject& node, QSettings& settings)
{
    // A missing depth counts as 0, and 40 is cut to 32, which gives 64 blanks of indentation.
    const int depth = std::clamp(node.value(QLatin1String("depth")).toInt(0), 0, MaxDepth);
    const QString identity = node.value(QLatin1String("identity")).toString();
    // The two helpers differ in return type, which picks the setCell() overload: 16 is shown as
    // "16" through integer() and as "16.0" through number(). A missing or non-numeric field
    // becomes 0.
    const auto integer = [&node](const char* key) {
        return node.value(QLatin1String(key)).toInt(0);
    };
    const auto number = [&node](const char* key) {
        return node.value(QLatin1String(key)).toDouble(0.0);
    };

    TextTableRow* row = table.addRow();
    row->setCell(Node, QString(2 * depth, QLatin1Char(' ')) + identity);
    row->setCell(Rating, integer("rating"));
    row->setCell(Lim1, integer("limit1"));
    row->setCell(Lim2, integer("limit2"));
    row->setCell(Lim3, integer("limit3"));
    row->setCell(Pwm, integer("pwm"));
    row->setCell(A1, integer("assigned1"));
    row->setCell(A2, integer("assigned2"));
    row->setCell(A3, integer("assigned3"));
    row->setCell(M1, number("measured1"));
    row->setCell(M2, number("measured2"));
    row->setCell(M3, number("measured3"));

    // A leaf is filled from its record alone and never gets a load row. For an inner node, Port,
    // MinMax, S and O are not set and keep the "-" of a new row.
    if (node.value(QLatin1String("leaf")).toBool(false)) {
        row->setCell(Port, integer("connector"));
        row->setCell(MinMax, QList<int>{integer("min_allowed"), integer("max_allowed")});
        row->setCell(PhaseColumn, node.value(QLatin1String("phase")).toString());
        const StateCode state = stateCode(integer("state"));
        setColoured(row, S, state.colour, state.code);
        if (node.value(QLatin1String("type")).toString() == QLatin1String("~"))
            setColoured(row, T, Colour::BoldYellow, QStringLiteral("~"));
        else
            setColoured(row, T, Colour::Magenta, QStringLiteral("="));
        if (node.value(QLatin1String("online")).toBool(false))
            setColoured(row, O, Colour::Green, QStringLiteral("^"));
        else
            setColoured(row, O, Colour::Red, QStringLiteral("v"));
        row->setCell(Type, node.value(QLatin1String("outlet_type")).toString());
        return;
    }

    row->setCell(PhaseColumn, QStringLiteral("All"));
    setColoured(row, T, Colour::Green, QStringLiteral("F"));
    row->setCell(Type, iniNodeType(settings, identity));

    // Presence is tested, not value, so a load of 0 still gets its row. One field is enough: with
    // external_load2 alone, M1 and M3 show 0.0.
    const bool measured = node.contains(QLatin1String("external_load1")) ||
                          node.contains(QLatin1String("external_load2")) ||
                          node.contains(QLatin1String("external_load3"));
    if (!measured)
        return;
    TextTableRow* load = table.addRow();
    // Indented one level below its node: at depth 1 the node has 2 blanks and this row 4.
    load->setCell(Node, QString(2 * depth + 2, QLatin1Char(' ')) + QStringLiteral("EXT ") +
                            iniNodeMeter(settings, identity));
    load->setCell(M1, number("external_load1"));
    load->setCell(M2, number("external_load2"));
    load->setCell(M3, number("external_load3"));
    load->setCell(S, QStringLiteral("LOAD"));
}

void showExternalMeters(QTextStream& out)
{
    const auto kirnet = createKirnetManagerIf();
    // Silence is named after the command, in place of the table.
    const std::optional<QDBusMessage> reply =
        CliBus::await(*kirnet, kirnet->ExternalMetersStatus());
    if (!reply)
        return;
    // An error reply is still an answer, so unlike silence it gets its message here, and it must
    // not reach the decoding.
    if (reply->type() != QDBusMessage::ReplyMessage) {
        out << "Unable to get extern meters\n";
        return;
    }
    const auto meters = ReplyDecoding::decode<QList<QVariantMap>>(*reply);

    // The 7 here, the header count and the cell numbers 0 to 6 belong together; setCell() ignores
    // a column beyond them without notice.
    TextTable table(7);
    table.addSeparator();
    const char* const MeterHeaders[] = {"Info",   "Path",   "E (kWh)", "P (W)",
                                        "L1 (A)", "L2 (A)", "L3 (A)"};
    addHeader(table, MeterHeaders, 7);
    table.addSeparator();
    for (const QVariantMap& meter : meters) {
        TextTableRow* row = table.addRow();
        // As with the node rows, the type decides the format: text stays as it is, a double of
        // 12.34 is shown as 12.3.
        const auto text = [&meter](const char* key) {
            return ReplyDecoding::as<QString>(ReplyDecoding::lookup(meter, QLatin1String(key)));
        };
        const auto number = [&meter](const char* key) {
            return ReplyDecoding::as<double>(ReplyDecoding::lookup(meter, QLatin1String(key)));
        };
        row->setCell(0, text("info"));
        row->setCell(1, text("path"));
        row->setCell(2, number("total_energy"));
        row->setCell(3, number("power"));
        row->setCell(4, number("current1"));
        row->setCell(5, number("current2"));
        row->setCell(6, number("current3"));
    }
    table.addSeparator();
    out << '\n';
    table.print(out);
    out << '\n';
}
} // namespace

// A caller that puts the result into a table cell has to pass the visible length itself, as
// setColoured() does, because the string includes the escape sequences.
QString coloredChargeStateCode(int chargeState)
{
    const StateCode state = stateCode(chargeState);
    return state.colour + state.code + Colour::Reset;
}

// The node's identity is the section name in the tree file; a missing section, a missing key and
// an empty value all give "-".
QString iniNodeType(QSettings& settings, const QString& identity)
{
    const QString type = readIniKey(settings, identity, QStringLiteral("type"));
    return type.isEmpty() ? QStringLiteral("-") : type.toUpper();
}

QString iniNodeMeter(QSettings& settings, const QString& identity)
{
    const QString meter = readIniKey(settings, identity, QStringLiteral("meter"));
    return meter.isEmpty() ? QStringLiteral("-") : meter;
}

bool showKnConfig(QStringList, QStringList)
{
    // The broker's pre-shared keys stay hidden, as every other secret the tool shows.
    return SensitiveSettings::printFile(CliPaths::kirnetConfigFile(),
                                        SensitiveSettings::maskedPresharedKeyLine);
}

bool showKnStatus(QStringList, QStringList arguments)
{
    if (!arguments.isEmpty())
        return false;
    const auto diagnostics = createDiagnosticMgrIf();
    // Sent before the tree file is read; its answer is awaited when the count is written.
    QDBusPendingCall countCall = diagnostics->knNumNodes();
    QSettings settings(CliPaths::kirnetConfigFile(), QSettings::IniFormat);

    TextTable table(ColumnCount);
    table.addSeparator();
    const std::optional<int> count = ReplyDecoding::answer<int>(*diagnostics, countCall);
    // Without a count the command ends before knStatus() is sent, and neither heading nor table is
    // printed.
    if (!count)
        return true;
    QTextStream out(stdout);
    out << "Current Kirnet status (" << *count << " nodes):\n";
    out << '\n';
    // Read outside any group, which in an INI file means the [General] section.
    out << "Scheduler: "
        << settings.value(QStringLiteral("scheduler"), QStringLiteral("Unknown")).toString()
        << '\n';
    addHeader(table, Headers, ColumnCount);
    table.addSeparator();

    // A missing answer becomes empty text and so an empty list: the header is still printed, and
    // the external meters are still asked for.
    const QJsonArray nodes = nodeRecords(
        ReplyDecoding::answer<QString>(*diagnostics, diagnostics->knStatus()).value_or(QString()));
    for (const QJsonValue& node : nodes)
        addNodeRows(table, node.toObject(), settings);
    table.addSeparator();
    table.print(out);
    out << '\n';

    // Shares this stream, so the meters follow the tree in one buffer.
    showExternalMeters(out);
    return true;
}
