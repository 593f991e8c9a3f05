// ConfigurationManager::value for keys of each storage and value kind, beside a plain hash
// lookup of a QVariant as the floor; and one saved change.
#include "configurationmanager.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Not owned: main points it at its own ConfigurationManager before the benchmarks run, and
// BM_Value and BM_SaveValue dereference it without a check.
ConfigurationManager* manager = nullptr;

// Creates or truncates the file. QFile closes as it leaves scope, so the content is complete on
// disk before setup() runs. A failed open passes silently.
void write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

void BM_Value(benchmark::State& state, Setting::Type setting)
{
    for (auto _ : state) {
        SettingValue value = manager->value(setting);
        benchmark::DoNotOptimize(value);
    }
}

void BM_HashLookup(benchmark::State& state)
{
    QHash<int, QVariant> values;
    // One string for each integer below KeyRangeEnd, so the lookup runs in a table as large as the
    // key range.
    for (int i = 0; i < Setting::KeyRangeEnd; ++i)
        values.insert(i, QVariant(QStringLiteral("value %1").arg(i)));
    int key = Setting::HostName;
    for (auto _ : state) {
        QVariant value = values.value(key);
        benchmark::DoNotOptimize(value);
        // Makes the compiler assume that key may have changed, so it cannot hash it once and reuse
        // the result for every pass.
        benchmark::DoNotOptimize(key);
    }
}

// One accepted change as a caller waits for it: the file written, flushed and renamed, and what
// else the save flushes.
void BM_SaveValue(benchmark::State& state)
{
    // Takes out the no-op hook that main installed, for this benchmark only; the last line puts it
    // back for whatever runs next.
    ConfigurationManager::setFileSystemSync({});
    int round = 0;
    for (auto _ : state) {
        // Gives 30, 31, 30 and so on, so within one run each call brings a different value from
        // the call before.
        const bool stored = manager->setValue(Setting::MeterValueSampleInterval, 30 + round++ % 2);
        benchmark::DoNotOptimize(stored);
    }
    ConfigurationManager::setFileSystemSync([] {});
}

} // namespace

BENCHMARK_CAPTURE(BM_Value, bool_RfidEnabled, Setting::RfidEnabled);
BENCHMARK_CAPTURE(BM_Value, int_MeterValueSampleInterval, Setting::MeterValueSampleInterval);
BENCHMARK_CAPTURE(BM_Value, string_endpoint, Setting::Endpoint);
BENCHMARK_CAPTURE(BM_Value, list_MeterValuesSampledData, Setting::MeterValuesSampledData);
BENCHMARK_CAPTURE(BM_Value, enum_PhaseRotation, Setting::PhaseRotation);
BENCHMARK_CAPTURE(BM_Value, platform_outlet1_phases, Setting::Outlet1Phases);
BENCHMARK_CAPTURE(BM_Value, writeonly_AuthorizationKey, Setting::AuthorizationKey);
BENCHMARK_CAPTURE(BM_Value, map_serialno, Setting::SerialNo);
BENCHMARK_CAPTURE(BM_Value, computed_HeartbeatInterval, Setting::HeartbeatInterval);
BENCHMARK(BM_HashLookup);
BENCHMARK(BM_SaveValue)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Never the machine's own bus; the manager only needs a connection object.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vt-bench-bus");
    QCoreApplication app(argc, argv);
    // Silences all categories, so that the cost of log output does not enter the timings.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));

    QTemporaryDir dir;
    const QString main = dir.filePath(QStringLiteral("vantrel.ini"));
    const QString platform = dir.filePath(QStringLiteral("platform.ini"));
    write(main, "[General]\nRfidEnabled=true\nendpoint=ws://127.0.0.1:9000/ocpp\n"
                "PhaseRotation=RST\n[ocpp]\nMeterValueSampleInterval=60\n"
                "MeterValuesSampledData=Energy.Active.Import.Register, Power.Active.Import\n");
    // The file reads 1\phases, the array form of QSettings: entry 1 of two has three phases, entry
    // 2 has no keys.
    write(platform, "[outlet]\nsize=2\n1\\phases=3\n");
    write(dir.filePath(QStringLiteral("platform.conf")), "serialno=00:11:22:33:44:55\n");
    qputenv("VT_WRITEONLYCONFIGINI", QFile::encodeName(dir.filePath(QStringLiteral("wo.ini"))));
    qputenv("VT_PLATFORMCONFIG", QFile::encodeName(dir.filePath(QStringLiteral("platform.conf"))));
    ConfigurationManager::setFileSystemSync([] {});

    // Declared after dir, so the manager is destroyed before its directory is removed.
    auto configuration = std::make_unique<ConfigurationManager>();
    configuration->setConfigPath(main);
    configuration->setPlatformPath(platform);
    configuration->setup();
    // Delivers events posted so far; app.exec() is not called here, so they would otherwise stay
    // queued into the timed part.
    QCoreApplication::processEvents();
    manager = configuration.get();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
