/*
 * Measures one refresh of the CPU, GPU and memory monitors against this machine's kernel through
 * the Linux platform, and separately the parsing of a fixture /proc/stat alone. Each monitor
 * benchmark builds the runtime, platform and monitor once, runs a refresh before timing, then
 * times refresh plus the drain of the manual executor.
 */
#include <benchmark/benchmark.h>

#include "BenchRuntime.h"
#include "Services/CPU/CPUMonitor.h"
#include "Services/GPU/GPUMonitor.h"
#include "Services/Memory/MemoryMonitor.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxHostStatistics.h"
#include "platform/linux/SysFs.h"

using namespace vtl;

namespace {

// One refresh of a monitor against this machine's kernel, its engine inline on this thread.
template <class Monitor>
void refreshOnThisMachine(benchmark::State& state) {
    bench::BenchRuntime b;
    auto platform = makeLinuxPlatform(b.rt, "/", std::make_unique<MemoryUserDefaults>());
    Monitor monitor(b.rt, *platform);
    {
        auto first = monitor.refresh();
        // Without this drain the refresh's hand-back stays queued on the manual executor and never
        // runs.
        b.exec.runUntilIdle();
    }
    for (auto _ : state) {
        auto t = monitor.refresh();
        b.exec.runUntilIdle();
        benchmark::DoNotOptimize(t.isDone());
    }
}

void BM_CPUMonitorRefresh(benchmark::State& state) { refreshOnThisMachine<CPUMonitor>(state); }
void BM_GPUMonitorRefresh(benchmark::State& state) { refreshOnThisMachine<GPUMonitor>(state); }
void BM_MemoryMonitorRefresh(benchmark::State& state) { refreshOnThisMachine<MemoryMonitor>(state); }
BENCHMARK(BM_CPUMonitorRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GPUMonitorRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryMonitorRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Parsing alone, on a 16-CPU /proc/stat.
void BM_ParseProcStat(benchmark::State& state) {
    // A missing fixture yields an empty text through value_or, so the loop then times parsing of
    // nothing instead of failing.
    auto text = sysfs::readFile(std::string(VTL_FIXTURES) + "/sysroot-intel-hybrid/proc/stat").value_or("");
    std::vector<std::uint32_t> info;
    std::vector<int> cpus;
    // info and cpus are declared outside the loop, so each pass reuses the same vectors.
    for (auto _ : state) benchmark::DoNotOptimize(LinuxHostStatistics::parseProcStat(text, info, cpus));
}
BENCHMARK(BM_ParseProcStat);

}  // namespace
