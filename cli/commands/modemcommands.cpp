#include "modemcommands.h"

#include "clibus.h"
#include "clients.h"
#include "replydecoding.h"
#include "texttable.h"

#include <QTextStream>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {
enum class Client { Modem, Sim };

struct ModemRow {
    const char* label;
    Client client;
    const char* property;
    bool number;
};

const ModemRow Rows[] = {
    {"Manufacturer:", Client::Modem, "Manufacturer", false},
    {"Hardware Version:", Client::Modem, "HardwareVersion", false},
    {"Firmware Version:", Client::Modem, "FirmwareVersion", false},
    {"IMEI:", Client::Modem, "Imei", false},
    {"Signal Strength [%]:", Client::Modem, "SignalQuality", true},
    {"Status:", Client::Modem, "Status", false},
    {"Access Technology:", Client::Modem, "AccessTechnology", false},
    {"SIM Operator Name:", Client::Sim, "OperatorName", false},
    {"SIM IMSI:", Client::Sim, "Imsi", false},
    {"USIM ID:", Client::Sim, "UsimId", false},
};

// Typed as "-": the PIN is read here, so it stays out of the process list and the history.
QString readPin()
{
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        // Echo off before the prompt, and nothing flushed: a PIN typed as soon as the prompt
        // shows is neither echoed nor thrown away.
        tcgetattr(STDIN_FILENO, &saved);
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
        std::fputs("PIN: ", stdout);
        std::fflush(stdout);
    }
    // Byte by byte, so no line after the PIN is taken from the line loop.
    QByteArray pin;
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        if (c != '\r')
            pin.append(c);
    }
    if (terminal) {
        // Lines typed after the PIN stay for the line loop.
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    return QString::fromLocal8Bit(pin);
}
} // namespace

bool showModemStatus(QStringList, QStringList)
{
    QTextStream out(stdout);
    const auto modem = createModemDbusIf();
    const auto sim = createModemSimDbusIf();

    TextTable table(2);
    table.addSeparator();
    TextTableRow* heading = table.addRow();
    heading->setCell(0, QStringLiteral("Modem Status"));
    heading->setCell(1, QString());
    table.addSeparator();
    for (const ModemRow& entry : Rows) {
        TextTableRow* row = table.addRow();
        row->setCell(0, QString::fromLatin1(entry.label));
        const QDBusAbstractInterface& client =
            entry.client == Client::Modem ? static_cast<const QDBusAbstractInterface&>(*modem)
                                          : *sim;
        // Each row is judged by its own read.
        const std::optional<QVariant> value = CliBus::readProperty(client, entry.property);
        if (!value)
            row->setCell(1, QStringLiteral("N/A"));
        else if (entry.number)
            row->setCell(1, QString::number(ReplyDecoding::as<uint>(*value)));
        else
            row->setCell(1, ReplyDecoding::as<QString>(*value));
    }
    table.addSeparator();

    out << '\n';
    table.print(out);
    out << '\n';
    return true;
}

bool setSimLock(QStringList, QStringList arguments)
{
    if (arguments.size() != 2)
        return false;
    const bool lock = arguments.at(0) == QLatin1String("true");
    const QString pin = arguments.at(1) == QLatin1String("-") ? readPin() : arguments.at(1);
    // The reply is not awaited: whether the PIN was taken is the system manager's to show.
    CliBus::sendOnly(*createModemSimDbusIf(), QStringLiteral("simLock"), {lock, pin});
    return true;
}
