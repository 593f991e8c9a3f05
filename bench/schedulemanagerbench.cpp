// One evaluation of connectors 0-2 by the schedule manager with 10, 100 and 1,000 running
// profiles of 1, 24 and 96 periods, station maxima and defaults mixed so that the limits are
// compared. Prints each case's cost per profile and period against the 10-profile, 1-period
// case of the same run and fails above 3 times that.
#include "cputimereporter.h"
#include "schedulemanager.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {
void BM_Evaluation(benchmark::State& state)
{
    const int profiles = int(state.range(0));
    const int periods = int(state.range(1));
    ScheduleManager manager;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < profiles; ++i) {
        Schedule schedule;
        schedule.setChargingProfileId(i + 1);
        schedule.setStackLevel(i);
        schedule.setConnectorId(i % 3 == 2 ? 1 + i % 2 : 0);
        schedule.setPurpose(i % 2 ? Schedule::TxDefaultProfile : Schedule::ChargePointMaxProfile);
        schedule.setKind(Schedule::Absolute);
        // The last period is in force, so a lookup walks them all.
        schedule.setStartSchedule(now.addSecs(-qint64(periods) * 900));
        QList<SchedulePeriod> list;
        for (int p = 0; p < periods; ++p)
            list.append(SchedulePeriod(p * 900, 6 + (i * 7 + p) % 26, 3));
        schedule.setPeriods(list);
        manager.addSchedule(schedule);
    }
    for (auto _ : state)
        manager.scheduleNow();
    state.counters["per_profile_period_ns"] = benchmark::Counter(
        double(profiles) * periods,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::RegisterBenchmark("BM_Evaluation", BM_Evaluation)
        ->ArgsProduct({{10, 100, 1000}, {1, 24, 96}})
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    CpuTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double base = reporter.seconds["BM_Evaluation/10/1"] / 10;
    if (base <= 0)
        return 0;
    bool within = true;
    for (const auto& [name, seconds] : reporter.seconds) {
        int profiles = 0;
        int periods = 0;
        std::sscanf(name.c_str(), "BM_Evaluation/%d/%d", &profiles, &periods);
        const double ratio = seconds / (double(profiles) * periods) / base;
        std::printf("%-24s %.2f x the 10-profile, 1-period cost per profile and period\n",
                    name.c_str(), ratio);
        within = within && ratio <= 3.0;
    }
    return within ? 0 : 1;
}
