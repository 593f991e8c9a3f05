// One scheduling round of the load-balancing tree for 10, 100 and 1,000 outlets in a
// four-level fuse tree whose root limit binds, per scheduler. Prints how a 1,000-outlet round
// grows against a 100-outlet one (at most 12 times) and its share of the 1 s fuse tick.
#include "cputimereporter.h"
#include "knfuse.h"
#include "knoutlet.h"
#include "knscheduler.h"
#include "kntreereader.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
using State = EvseManagerTypes::ChargeState;

// Root, two levels of two fuses each and the fuses that carry the outlets.
struct Site {
    explicit Site(int outletCount)
    {
        // Binds: the outlets could take 32 A each, the root allows 10 A each.
        root = add(10 * outletCount + 5, nullptr);
        std::vector<KnFuse*> level{root};
        for (int depth = 0; depth < 3; ++depth) {
            std::vector<KnFuse*> next;
            for (KnFuse* parent : level) {
                for (int i = 0; i < 2; ++i)
                    next.push_back(add(8 * outletCount, parent));
            }
            level = next;
        }
        for (int i = 0; i < outletCount; ++i) {
            auto outlet = std::make_unique<KnOutlet>(32);
            outlet->setName(QStringLiteral("station-%1").arg(i / 2));
            outlet->setEvseId(1 + i % 2);
            outlet->setCommunicationTimeout(60);
            outlet->updateLastSeen();
            // Most charge; some wait, some are offered current, a few run single-phase.
            outlet->setChargeState(i % 7 == 3    ? State::Pause
                                   : i % 11 == 5 ? State::EvseReady
                                                 : State::ActiveCharging);
            if (i % 5 == 4) {
                outlet->setPhaseConnected(Phase::L2, false);
                outlet->setPhaseConnected(Phase::L3, false);
            }
            outlet->setMeasuredCurrent(Phase::L1, 9.5 + i % 4);
            outlet->setMeasuredCurrent(Phase::L2, 9.0);
            outlet->setMeasuredCurrent(Phase::L3, 9.0);
            outlet->setChargingPriority(i % 13 == 0 ? 1 : 0);
            level[i % level.size()]->addChild(outlet.get());
            outlets.push_back(std::move(outlet));
        }
    }
    KnFuse* add(int rating, KnFuse* parent)
    {
        fuses.push_back(std::make_unique<KnFuse>(rating));
        if (parent)
            parent->addChild(fuses.back().get());
        return fuses.back().get();
    }

    std::vector<std::unique_ptr<KnFuse>> fuses;
    std::vector<std::unique_ptr<KnOutlet>> outlets;
    KnFuse* root = nullptr;
};

// Each scheduler by the tree file's line, as the controller chooses it.
const std::map<std::string, std::string>& schedulers()
{
    static const std::map<std::string, std::string> lines{
        {"EqualShare", "scheduler=EQUAL"},
        {"Equal2", "scheduler=EQUAL2"},
        {"Fifo", "scheduler=FIFO"},
        {"SimpleFeedback", "scheduler=SFB"},
        {"EqualShareWithFeedback", "scheduler=EQUALWITHFEEDBACK"},
    };
    return lines;
}

std::unique_ptr<KnScheduler> readScheduler(const std::string& line)
{
    QTemporaryFile file;
    if (!file.open())
        return nullptr;
    file.write(QByteArray::fromStdString(line + "\n"));
    file.close();
    QSettings settings(file.fileName(), QSettings::IniFormat);
    return std::unique_ptr<KnScheduler>(KnTreeReader::readScheduler(settings));
}

void BM_Round(benchmark::State& state, const std::string& scheduler)
{
    Site site(int(state.range(0)));
    const std::unique_ptr<KnScheduler> instance = readScheduler(schedulers().at(scheduler));
    if (!instance) {
        state.SkipWithError("no scheduler");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(instance->schedule(site.root));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The rounds' own log lines are not what is measured.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    for (const auto& [name, line] : schedulers()) {
        benchmark::RegisterBenchmark(("BM_Round/" + name).c_str(), BM_Round, name)
            ->Arg(10)
            ->Arg(100)
            ->Arg(1000)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    CpuTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool withinBounds = true;
    for (const auto& [name, line] : schedulers()) {
        const double hundred = reporter.seconds["BM_Round/" + name + "/100"];
        const double thousand = reporter.seconds["BM_Round/" + name + "/1000"];
        if (hundred <= 0 || thousand <= 0)
            continue;
        const double ratio = thousand / hundred;
        const double tickShare = thousand / 1.0 * 100.0;
        std::printf(
            "%s: 1000/100 outlets %.1fx (at most 12x), 1000-outlet round %.4f %% of the 1 s "
            "tick (under 0.1 %%)\n",
            name.c_str(), ratio, tickShare);
        // The share of the tick is bounded for the default scheduler.
        withinBounds = withinBounds && ratio <= 12.0 && (name != "EqualShare" || tickShare < 0.1);
    }
    benchmark::Shutdown();
    return withinBounds ? 0 : 1;
}
