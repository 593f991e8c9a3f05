// CPU time of Portvane over a stretch of time with two outlets on the control-unit simulator's
// line; then a line served in this process by the channel alone, with stand-in units that poll
// as meters and control units do, against a Modbus RTU slave on a pseudo-terminal.
#include "modbusmanager.h"
#include "ptymodbusslave.h"
#include "stationrun.h"
#include "testunits.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// User plus system time of a process so far, in milliseconds.
double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces, in brackets.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

QByteArray statusField(qint64 pid, const char* name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed();
    }
    return {};
}

// Two meters due every second and two control units due every 100 ms, on one line.
void benchChannel(const QString& root, int seconds)
{
    PtyModbusSlave slave;
    for (const int address : {1, 2, 81, 82})
        slave.addUnit(address);
    QFile::remove(root + QStringLiteral("/dev/ttyModbusOcu"));
    if (!slave.open() ||
        !QFile::link(slave.devicePath(), root + QStringLiteral("/dev/ttyModbusOcu"))) {
        std::fprintf(stderr, "cannot set up the channel's line\n");
        return;
    }
    qputenv("VT_ROOT", root.toLocal8Bit());
    ModbusManager::setMeterFactory([](const ModbusPath& path, EnergyMeterType type) {
        return new PolledMeter(path.address, type, 1000);
    });
    ModbusManager::setOcuFactory([](const ModbusPath& path) {
        return new PollingUnit(path.address, 100, ModbusUnit::ControlUnit);
    });
    ModbusManager manager({{{{Modbus::Internal, 1}, EnergyMeterType::ModbusMeter},
                            {{Modbus::Internal, 2}, EnergyMeterType::ModbusMeter}},
                           {{Modbus::Internal, 81}, {Modbus::Internal, 82}},
                           {},
                           {}});
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    manager.start();
    QTest::qWait(seconds * 1000);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto ms = [](const rusage& usage) {
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    const double used = ms(after) - ms(before);
    std::printf("Channel alone, meters every 1 s and control units every 100 ms, %d s\n", seconds);
    std::printf("  CPU time of this process   %8.0f ms   (%.3f %% of one core, the slave "
                "included)\n",
                used, used / (seconds * 10.0));
    std::printf("  requests answered          %8d   (units 1, 2, 81, 82: %d, %d, %d, %d)\n",
                slave.answered(), slave.answered(1), slave.answered(2), slave.answered(81),
                slave.answered(82));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;

    // Portvane alone on the control units of ports 1 and 2 (81, 82), as the station runs it.
    StationRun station;
    StationRun::Options options = StationRun::vantrelAlone();
    options.controlUnits = true;
    options.programs = {QStringLiteral("Portvane")};
    // A small frame log, so that the run shows it held flat after it filled.
    constexpr int SimLogSize = 500;
    QString error;
    if (!station.prepare(options, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    StandIn& units = station.ocu();
    // Started again with the small log.
    if (!units.start({QStringLiteral("--log-size=%1").arg(SimLogSize)}) ||
        !station.writeFile(QStringLiteral("/mnt/data/etc/vantrel.ini"), "[General]\n") ||
        !station.writeFile(QStringLiteral("/mnt/data/etc/platform.ini"),
                           "[outlet]\nsize=2\n1\\energymeter=3\n2\\energymeter=3\n") ||
        !station.writeFile(QStringLiteral("/var/tmp/platform.conf"), "hw_rev=A\n")) {
        std::fprintf(stderr, "cannot set up the control-unit simulator:\n%s\n",
                     qPrintable(units.errorOutput()));
        return 1;
    }
    // With the line's debug log, as a station runs it.
    if (!station.startProgram(QStringLiteral("Portvane"), &error,
                              {{QStringLiteral("QT_LOGGING_RULES"), QString()}})) {
        std::fprintf(stderr, "Portvane did not get ready:\n%s\n", qPrintable(error));
        return 1;
    }
    ProgramRunner& portvane = station.portvane();
    const double atReady = cpuMs(portvane.pid());
    // Keeps reading Portvane's log meanwhile, so that it never blocks on a full pipe. The
    // simulator's memory is sampled in tenths of the run.
    QList<QByteArray> simResident;
    QElapsedTimer run;
    run.start();
    for (int tenth = 1; tenth <= 10; ++tenth) {
        QTest::qWait(int(qMax<qint64>(0, seconds * 100LL * tenth - run.elapsed())));
        simResident << statusField(units.pid(), "VmRSS:").replace(" kB", "");
    }
    const double atEnd = cpuMs(portvane.pid());
    // The frame rate over two more seconds, from a fresh log.
    constexpr int RateSeconds = 2;
    QDBusPendingReply<> cleared = units.control().ClearCalls();
    cleared.waitForFinished();
    QTest::qWait(RateSeconds * 1000);
    QDBusPendingReply<QStringList> sample = units.control().Calls();
    sample.waitForFinished();
    const double framesPerSecond =
        sample.isValid()
            ? double(sample.value().filter(QStringLiteral("modbus.")).size()) / RateSeconds
            : 0.0;
    const QByteArray threads = statusField(portvane.pid(), "Threads:");
    const QByteArray resident = statusField(portvane.pid(), "VmRSS:");
    portvane.stop();
    const QStringList lineFailures = portvane.errorLines().filter(QStringLiteral("<3>[modbus]"));
    QDBusPendingReply<QStringList> recorded = units.control().Calls();
    recorded.waitForFinished();

    const double used = atEnd - atReady;
    std::printf("Portvane, two outlets on the control-unit simulator, %d s after READY\n", seconds);
    std::printf("  CPU time (user + system)   %8.0f ms   (%.3f %% of one core)\n", used,
                used / (seconds * 10.0));
    std::printf("  CPU time up to READY       %8.0f ms\n", atReady);
    std::printf("  threads                    %8s\n", threads.constData());
    std::printf("  resident memory            %8s\n", resident.constData());
    std::printf("  simulator entries          %8lld   (the newest frames and calls, at most %d)\n",
                recorded.isValid() ? qlonglong(recorded.value().size()) : -1LL, SimLogSize);
    std::printf("  requests on the line       %8.1f /s (%.1f us of Portvane's CPU a request)\n",
                framesPerSecond,
                framesPerSecond > 0 ? used * 1000.0 / (framesPerSecond * seconds) : 0.0);
    std::printf("  simulator resident memory  %s kB (in tenths of the run)\n",
                simResident.join(' ').constData());
    for (const QString& failure : lineFailures)
        std::printf("  %s\n", qPrintable(failure));

    QTemporaryDir channelRoot;
    QDir().mkpath(channelRoot.filePath(QStringLiteral("dev")));
    benchChannel(channelRoot.path(), std::min(seconds, 10));
    return 0;
}
