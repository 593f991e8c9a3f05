// One screen tick of the Tarvik panel with every segment fading, beside the floor of the same
// run: one open, write and close of a level per brightness file of the panel. The tick must
// cost at most 1.5 times the floor; the program fails otherwise.
#include "fakeclock.h"
#include "flarionpaths.h"
#include "ledtree.h"
#include "tarvik.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QStringList>

#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

const char* const TarvikFiles[] = {"rfid-red/brightness",      "rfid-green/brightness",
                                   "rfid-blue/brightness",     "outlet-red/brightness",
                                   "outlet1-green/brightness", "outlet1-blue/brightness",
                                   "outlet2-green/brightness", "outlet2-blue/brightness"};

struct Bench {
    LedTree tree;
    FakeClock clock;
    std::unique_ptr<Tarvik> panel;

    Bench()
    {
        tree.addTarvik();
        tree.writeAbsolute(QStringLiteral("/mnt/data/etc/vantrel.ini"),
                           "[ocpp]\nLightIntensity=100\n");
        panel = std::make_unique<Tarvik>();
        IndicationMap fadeAll;
        for (int key = 0; key <= 5; ++key)
            fadeAll.insert(key, {Fade, 0, 0, 1000, Off});
        for (int group = 0; group <= 2; ++group)
            panel->setPersistentIndication(group, fadeAll);
    }
};

void BM_Floor(benchmark::State& state)
{
    Bench bench;
    std::vector<QByteArray> paths;
    for (const char* file : TarvikFiles)
        paths.push_back(FlarionPaths::pcaLed(QLatin1String(file)).toLocal8Bit());
    int level = 0;
    for (auto _ : state) {
        const QByteArray text = QByteArray::number(level++ & 0xff);
        for (const QByteArray& path : paths) {
            const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            benchmark::DoNotOptimize(::write(fd, text.constData(), text.size()));
            ::close(fd);
        }
    }
}
BENCHMARK(BM_Floor);

void BM_PanelUpdate(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state) {
        bench.clock.advance(50);
        bench.panel->update();
    }
}
BENCHMARK(BM_PanelUpdate);

class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    // In memory like sysfs, so that disk writes of other work on the machine do not enter.
    if (access("/dev/shm", W_OK) == 0)
        qputenv("TMPDIR", "/dev/shm");
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    if (!recorder.times.count("BM_Floor") || !recorder.times.count("BM_PanelUpdate"))
        return 0; // a filter left one out: nothing to compare
    const double ratio = recorder.times["BM_PanelUpdate"] / recorder.times["BM_Floor"];
    std::printf("panel update / floor: %.2f (limit 1.50)\n", ratio);
    return ratio <= 1.5 ? 0 : 1;
}
