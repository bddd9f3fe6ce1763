#include <benchmark/benchmark.h>

#include "BenchRuntime.h"
#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Localization/Localization.h"

using namespace vtl;

namespace {

// One background tick with the default settings against this machine's kernel. The engines run
// inline on this thread, so the process CPU time holds every read the tick causes.
void BM_BackgroundTick(benchmark::State& state) {
    bench::BenchRuntime b;
    auto platform = makeLinuxPlatform(b.rt, "/", std::make_unique<MemoryUserDefaults>());
    platform->isTestHost = true;
    Localization localization([] { return std::vector<std::string>{"en"}; });
    auto coordinator = makeMetricsCoordinator(b.rt, *platform, localization);
    // Prime the CPU counters so that every measured tick computes usage.
    {
        auto first = coordinator->refreshAll();
        b.exec.runUntilIdle();
    }
    for (auto _ : state) {
        b.clock.advance(std::chrono::seconds(1));
        auto tick = coordinator->refreshAll();
        b.exec.runUntilIdle();
        benchmark::DoNotOptimize(tick.isDone());
    }
    coordinator.reset();
    b.exec.runUntilIdle();
}
BENCHMARK(BM_BackgroundTick)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
