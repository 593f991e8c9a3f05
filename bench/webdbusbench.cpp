// One valueString of the station controller through DBusInterfaces and its wrapper, beside the
// same call made directly on the bus connection, against the real Vantrel on a private bus.
#include "busnames.h"
#include "dbusinterfaces.h"
#include "stationrun.h"
#include "webdbustypes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {
DBusInterfaces* interfaces = nullptr;
const QString Key = QStringLiteral("outlet/1/UserMinAssignment");

void BM_ValueStringThroughInterfaces(benchmark::State& state)
{
    const std::string key = Key.toStdString();
    for (auto _ : state) {
        std::string value = interfaces->getConfigurationManagerIf()->valueString(key);
        benchmark::DoNotOptimize(value);
    }
}

void BM_ValueStringDirect(benchmark::State& state)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    for (auto _ : state) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            BusNames::StationCore, StationCorePaths::ConfigurationManager,
            StationCoreInterfaces::ConfigurationManager, QStringLiteral("valueString"));
        call << Key;
        QDBusMessage reply = bus.call(call);
        QString value = reply.arguments().value(0).toString();
        benchmark::DoNotOptimize(value);
    }
}
} // namespace

BENCHMARK(BM_ValueStringThroughInterfaces)->UseRealTime();
BENCHMARK(BM_ValueStringDirect)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerWebBackendDBusTypes();
    // Vantrel on the example settings, with the outlet daemon's stand-in.
    StationRun run;
    StationRun::Options options;
    options.outletDaemonStandIn = true;
    options.rfidReader = false;
    QString error;
    if (!run.start(options, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    DBusInterfaces components;
    interfaces = &components;

    // Both paths warmed up first, so neither pays for the first calls of the connection.
    for (int i = 0; i < 200; ++i)
        components.getConfigurationManagerIf()->valueString(Key.toStdString());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    interfaces = nullptr;
    run.stopPrograms();
    return 0;
}
