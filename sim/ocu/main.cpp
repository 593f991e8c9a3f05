/*
 * Builds the simulated line from the command line and runs it until a signal ends the event loop.
 * The order matters: the signals are caught before the device link is made, the bus objects are
 * added before the slave gets their units, and the slave is started last. Main returns 2 for an
 * unusable option value and 1 when the line or a bus object cannot be set up.
 */
#include "em580unit.h"
#include "ocubusobject.h"
#include "ocusimmap.h"
#include "ocusimnames.h"
#include "ocuunit.h"
#include "ptylink.h"
#include "rtuslave.h"
#include "simhost.h"
#include "simpaths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Two control units polled all the time record some hundred frames a second.
constexpr int DefaultLogSize = 20000;

// The signal handler writes to the second end and the event loop watches the first; -1 until
// quitOnSignals() opens them.
int quitPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions. write() is one,
// QCoreApplication::quit() is not, so the handler passes a byte on and the loop does the quitting.
void requestQuit(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(quitPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so that the device link is taken away again.
bool quitOnSignals(QCoreApplication& app)
{
    if (::pipe2(quitPipe, O_CLOEXEC) != 0)
        return false;
    // A signal that arrives before exec() is not lost: its byte waits in the pipe and ends the
    // loop as soon as that starts.
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = requestQuit;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGINT, &action, nullptr) == 0;
}

// One bad item empties the whole result, which the caller takes as an error: "1,2" gives both
// ports, while "1,x", "1,1" and an empty text give none.
QList<int> parsePorts(const QString& text)
{
    QList<int> ports;
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int port = item.trimmed().toInt(&ok);
        // Modbus unit addresses end at 247, so with UnitBase at 80 the highest port is 167.
        if (!ok || port < 1 || port > 247 - OcuSimMap::UnitBase || ports.contains(port))
            return {};
        ports << port;
    }
    return ports;
}
} // namespace

// Stands in for the outlet control units on their serial line: a pseudo-terminal linked at the
// line's device path, where each unit answers the outlet daemon's Modbus RTU requests from a
// register map that tests steer through /sim and read back from the recorded frames.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Outlet control units on a pseudo-terminal"));
    parser.addHelpOption();
    const QCommandLineOption deviceOption(
        QStringLiteral("device"),
        QStringLiteral("Where the line is linked (default %1 below VT_ROOT).")
            .arg(OcuSimNames::DefaultDevice),
        QStringLiteral("path"));
    const QCommandLineOption portsOption(QStringLiteral("ports"),
                                         QStringLiteral("The ports with a unit (default 1,2)."),
                                         QStringLiteral("list"), QStringLiteral("1,2"));
    const QCommandLineOption logSizeOption(
        QStringLiteral("log-size"),
        QStringLiteral("How many recorded frames and calls are kept, newest first (default "
                       "%1; 0 keeps all).")
            .arg(DefaultLogSize),
        QStringLiteral("entries"), QString::number(DefaultLogSize));
    const QCommandLineOption metersOption(
        QStringLiteral("em580"),
        QStringLiteral("Unit addresses of signing meters on the line (default none)."),
        QStringLiteral("list"));
    parser.addOptions({deviceOption, portsOption, logSizeOption, metersOption});
    // For --help and for unknown options this call ends the process itself, before a link or a bus
    // name exists.
    parser.process(app);

    const QList<int> ports = parsePorts(parser.value(portsOption));
    if (ports.isEmpty()) {
        qCritical() << "invalid ports" << parser.value(portsOption);
        return 2;
    }
    // A path given on the command line is taken as it stands; only the default goes through
    // SimPaths::resolve().
    const QString device = parser.isSet(deviceOption)
                               ? parser.value(deviceOption)
                               : SimPaths::resolve(OcuSimNames::DefaultDevice);
    if (!quitOnSignals(app))
        qWarning() << "cannot handle termination signals; the device link may stay behind";

    PtyLink line;
    // open() reports a failure as text, so an empty string means success.
    if (const QString failure = line.open(device); !failure.isEmpty()) {
        qCritical() << "cannot offer the line:" << failure;
        return 1;
    }

    bool logSizeOk = false;
    const int logSize = parser.value(logSizeOption).toInt(&logSizeOk);
    // 0 passes because it stands for an unlimited log; a negative number or a text that is no
    // number does not.
    if (!logSizeOk || logSize < 0) {
        qCritical() << "invalid log size" << parser.value(logSizeOption);
        return 2;
    }

    SimHost host(OcuSimNames::Service);
    host.setLogCapacity(logSize);
    auto* bus = new OcuBusObject;
    if (!host.addObject(OcuSimNames::BusPath, bus))
        return 1;
    QMap<quint8, OcuUnit*> units;
    for (const int port : ports) {
        auto* unit = new OcuUnit(port);
        units.insert(unit->unitAddress(), unit);
        if (!host.addObject(OcuSimNames::unitPath(port), unit))
            return 1;
    }

    QList<Em580Unit*> meters;
    for (const QString& item :
         parser.value(metersOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int address = item.trimmed().toInt(&ok);
        // The range is tested before the address is narrowed to quint8, otherwise 257 would be
        // looked up as 1. An address must differ from those of the control units and of the meters
        // accepted so far, since they share the line.
        if (!ok || address < 1 || address > 247 || units.contains(quint8(address)) ||
            std::any_of(meters.begin(), meters.end(), [address](const Em580Unit* meter) {
                return meter->address() == address;
            })) {
            qCritical() << "invalid meter address" << item;
            return 2;
        }
        auto* meter = new Em580Unit(address);
        meters << meter;
        if (!host.addObject(OcuSimNames::meterPath(address), meter))
            return 1;
    }

    // Declared after the host: it stops before the units it talks to are deleted.
    RtuSlave slave(line.masterFd(), bus, units);
    // The meters join the control units before start(), so the slave knows the whole line when it
    // begins.
    for (Em580Unit* meter : std::as_const(meters))
        slave.addUnit(quint8(meter->address()), meter);
    slave.start();
    qInfo() << "control units at" << device << "->" << line.terminalName();
    return host.exec();
}
