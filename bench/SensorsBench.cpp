// The per-tick cost of the sensor reads: temperatures and fans over the simulated SMC and over
// hwmon fixture trees, and the thermal state from thermal zones. The read runs inline here;
// the posted hand-back to the main thread is part of the cost.
#include <benchmark/benchmark.h>

#include "BenchRuntime.h"
#include "Services/Sensors/FanMonitor.h"
#include "Services/Sensors/TemperatureService.h"
#include "Services/Sensors/ThermalMonitor.h"
#include "platform/Platform.h"

namespace {

struct Bench : vtl::bench::BenchRuntime {
    std::unique_ptr<vtl::Platform> platform;

    explicit Bench(const char* fixture) {
        platform = fixture ? vtl::makeLinuxPlatform(rt, std::string(VTL_FIXTURES) + "/" + fixture,
                                                    std::make_unique<vtl::MemoryUserDefaults>())
                           : vtl::makeSimulatedMac(rt);
    }
};

void BM_TemperatureRefresh(benchmark::State& state, const char* fixture) {
    Bench b(fixture);
    vtl::TemperatureService service(b.rt, *b.platform);
    for (auto _ : state) {
        service.refresh();
        b.exec.runUntilIdle();
    }
}
BENCHMARK_CAPTURE(BM_TemperatureRefresh, simulatedSMC, nullptr);
BENCHMARK_CAPTURE(BM_TemperatureRefresh, applesmc, "sysroot-applesmc");
BENCHMARK_CAPTURE(BM_TemperatureRefresh, coretempHID, "sysroot-coretemp");

void BM_FanRefresh(benchmark::State& state, const char* fixture) {
    Bench b(fixture);
    vtl::FanMonitor monitor(b.rt, *b.platform);
    for (auto _ : state) {
        monitor.refresh();
        b.exec.runUntilIdle();
    }
}
BENCHMARK_CAPTURE(BM_FanRefresh, simulatedSMC, nullptr);
BENCHMARK_CAPTURE(BM_FanRefresh, applesmc, "sysroot-applesmc");

void BM_ThermalStateRefresh(benchmark::State& state) {
    Bench b("sysroot-thermalzone");
    vtl::ThermalMonitor monitor(b.rt, *b.platform);
    for (auto _ : state) {
        monitor.refresh();
        b.exec.runUntilIdle();
    }
}
BENCHMARK(BM_ThermalStateRefresh);

}  // namespace
