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

// One disk refresh against this machine's /proc/diskstats and /sys/block.
void BM_DiskRefresh(benchmark::State& state) {
    ManualClock clock;
    ProviderIORegistry registry;
    LinuxBlockStorage::registerWith(registry, std::make_shared<LinuxBlockStorage>("/"));
    DiskIOMonitor monitor(registry, clock);
    monitor.refresh();
    for (auto _ : state) {
        clock.advance(std::chrono::seconds(1));
        monitor.refresh();
        benchmark::DoNotOptimize(monitor.latest.value());
    }
}
BENCHMARK(BM_DiskRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// One walk of this machine's interface list with the sysfs counters.
void BM_NetworkRefresh(benchmark::State& state) {
    ManualClock clock;
    Log log(std::make_shared<bench::NullLogSink>());
    LinuxNetworkInterfaces source("/");
    NetworkMonitor monitor(source, clock, log);
    monitor.refresh();
    for (auto _ : state) {
        clock.advance(std::chrono::seconds(1));
        monitor.refresh();
        benchmark::DoNotOptimize(monitor.latest.value());
    }
}
BENCHMARK(BM_NetworkRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// One battery refresh of a laptop fixture (this machine has no battery).
void BM_BatteryRefresh(benchmark::State& state) {
    auto root = std::filesystem::path(VTL_FIXTURES) / "sysroot-laptop-charge";
    ManualClock clock;
    ProviderIORegistry registry;
    LinuxPowerSupply::registerWith(registry, std::make_shared<LinuxPowerSupply>(root));
    LinuxPowerSupply power(root);
    BatteryMonitor monitor(registry, &power, clock);
    for (auto _ : state) {
        monitor.refresh(std::nullopt, false);
        benchmark::DoNotOptimize(monitor.latest.value());
    }
}
BENCHMARK(BM_BatteryRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
