#include <benchmark/benchmark.h>

#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Localization/Localization.h"
#include "platform/async/ManualExecutor.h"

using namespace vtl;

namespace {

// A log that keeps nothing: the tick's cost, not the log's, is measured.
class NullLogSink final : public LogSink {
  public:
    void write(const LogRecord&) override {}
};

// One background tick with the default settings against this machine's kernel. The engines run
// inline on this thread, so the process CPU time holds every read the tick causes.
void BM_BackgroundTick(benchmark::State& state) {
    ManualClock clock;
    ManualExecutor exec(clock);
    InlineWorkerPool pool;
    Log log(std::make_shared<NullLogSink>());
    Runtime rt{exec, clock, pool, log};
    auto platform = makeLinuxPlatform(rt, "/", std::make_unique<MemoryUserDefaults>());
    platform->isTestHost = true;
    Localization localization([] { return std::vector<std::string>{"en"}; });
    auto coordinator = makeMetricsCoordinator(rt, *platform, localization);
    // Prime the CPU counters so that every measured tick computes usage.
    {
        auto first = coordinator->refreshAll();
        exec.runUntilIdle();
    }
    for (auto _ : state) {
        clock.advance(std::chrono::seconds(1));
        auto tick = coordinator->refreshAll();
        exec.runUntilIdle();
        benchmark::DoNotOptimize(tick.isDone());
    }
    coordinator.reset();
    exec.runUntilIdle();
}
BENCHMARK(BM_BackgroundTick)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
