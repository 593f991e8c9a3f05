// One scheduling round of the load-balancing tree for 10, 100 and 1,000 outlets in a
// four-level fuse tree whose root limit binds, per scheduler. Prints how a 1,000-outlet round
// grows against a 100-outlet one and its share of the 1 s fuse tick, each beside the bound the
// scheduler is held to, and exits 1 when any figure is over its bound.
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

// Each scheduler by the tree file's line, as the controller chooses it, with its bounds: how
// many times longer a 1,000-outlet round may take than a 100-outlet one, and what share of the
// 1 s tick (in %) a 1,000-outlet round may take.
struct Scheduler {
    std::string line;
    double growth = 12.0;
    double tickShare = 0.1;
};

const std::map<std::string, Scheduler>& schedulers()
{
    static const std::map<std::string, Scheduler> all{
        {"EqualShare", {"scheduler=EQUAL", 12.0, 0.1}},
        {"Equal2", {"scheduler=EQUAL2", 12.0, 0.15}},
        {"Fifo", {"scheduler=FIFO", 12.0, 0.15}},
        {"SimpleFeedback", {"scheduler=SFB", 12.0, 0.2}},
        {"EqualShareWithFeedback", {"scheduler=EQUALWITHFEEDBACK", 12.0, 0.25}},
    };
    return all;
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
    const std::unique_ptr<KnScheduler> instance = readScheduler(schedulers().at(scheduler).line);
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
    for (const auto& [name, scheduler] : schedulers()) {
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
    for (const auto& [name, scheduler] : schedulers()) {
        const double hundred = reporter.seconds["BM_Round/" + name + "/100"];
        const double thousand = reporter.seconds["BM_Round/" + name + "/1000"];
        // A scheduler left out by a filter is not judged.
        if (hundred <= 0 || thousand <= 0)
            continue;
        const double ratio = thousand / hundred;
        const double tickShare = thousand / 1.0 * 100.0;
        const bool ratioOver = ratio > scheduler.growth;
        const bool shareOver = tickShare > scheduler.tickShare;
        std::printf("%s: 1000/100 outlets %.1fx (at most %.0fx%s), 1000-outlet round %.4f %% of "
                    "the 1 s tick (at most %.2f %%%s)\n",
                    name.c_str(), ratio, scheduler.growth, ratioOver ? ", OVER" : "", tickShare,
                    scheduler.tickShare, shareOver ? ", OVER" : "");
        withinBounds = withinBounds && !ratioOver && !shareOver;
    }
    benchmark::Shutdown();
    return withinBounds ? 0 : 1;
}
