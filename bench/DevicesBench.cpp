#include <benchmark/benchmark.h>

#include <filesystem>

#include "BenchRuntime.h"

#include "Services/Devices/BatteryMonitor.h"
#include "Services/Devices/DiskIOMonitor.h"
#include "Services/Devices/NetworkMonitor.h"
#include "platform/linux/LinuxBlockStorage.h"
#include "platform/linux/LinuxNetworkInterfaces.h"
#include "platform/linux/LinuxPowerSupply.h"

using namespace vtl;

namespace {

// Each read runs inline; the hand-back of its reading to the main thread is part of the cost.

// One disk refresh against this machine's /proc/diskstats and /sys/block.
void BM_DiskRefresh(benchmark::State& state) {
    bench::BenchRuntime in;
    ProviderIORegistry registry;
    LinuxBlockStorage::registerWith(registry, std::make_shared<LinuxBlockStorage>("/"));
    DiskIOMonitor monitor(in.rt, registry);
    monitor.refresh();
    in.exec.runUntilIdle();
    for (auto _ : state) {
        in.clock.advance(std::chrono::seconds(1));
        monitor.refresh();
        in.exec.runUntilIdle();
        benchmark::DoNotOptimize(monitor.latest.value());
    }
}
BENCHMARK(BM_DiskRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// One walk of this machine's interface list with the sysfs counters.
void BM_NetworkRefresh(benchmark::State& state) {
    bench::BenchRuntime in;
    LinuxNetworkInterfaces source("/");
    NetworkMonitor monitor(in.rt, source);
    monitor.refresh();
    in.exec.runUntilIdle();
    for (auto _ : state) {
        in.clock.advance(std::chrono::seconds(1));
        monitor.refresh();
        in.exec.runUntilIdle();
        benchmark::DoNotOptimize(monitor.latest.value());
    }
}
BENCHMARK(BM_NetworkRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// One battery refresh of a laptop fixture (this machine has no battery).
void BM_BatteryRefresh(benchmark::State& state) {
    auto root = std::filesystem::path(VTL_FIXTURES) / "sysroot-laptop-charge";
    bench::BenchRuntime in;
    ProviderIORegistry registry;
    LinuxPowerSupply::registerWith(registry, std::make_shared<LinuxPowerSupply>(root));
    LinuxPowerSupply power(root);
    BatteryMonitor monitor(in.rt, registry, &power);
    for (auto _ : state) {
        monitor.refresh(std::nullopt, false);
        in.exec.runUntilIdle();
        benchmark::DoNotOptimize(monitor.latest.value());
    }
}
BENCHMARK(BM_BatteryRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
