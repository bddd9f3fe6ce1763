#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "BenchRuntime.h"
#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Localization/Localization.h"

using namespace vtl;

namespace {

// One background tick with the default settings against this machine's kernel. The engines run
// inline on this thread, so the process CPU time holds every read the tick causes, together
// with the memory-pressure poll that the memory sample takes along every other second.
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

// The floor a background tick is measured against: reading what it must read, in the cheapest
// way (descriptors kept open, pread from the start) and without parsing. Arg 0: /proc/stat and
// /proc/meminfo once and /proc/pressure/memory every other tick (the poll's two seconds at a
// one-second pace). Arg 1 adds what the default settings also sample on Linux: /proc/diskstats
// (the disk's live value). Listing the GPUs and power supplies is not part of it: a tick reads
// the files of the devices found and looks for new ones only every 30 s. A machine with a GPU
// or a battery reads their files on top of this floor.
void BM_BackgroundTickFloor(benchmark::State& state) {
    struct Kept {
        int fd;
        explicit Kept(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
        ~Kept() {
            if (fd >= 0) ::close(fd);
        }
    };
    const Kept stat("/proc/stat"), meminfo("/proc/meminfo"), psi("/proc/pressure/memory"), diskstats("/proc/diskstats");
    std::array<char, 16384> buffer{};
    auto readAll = [&](int fd) {
        if (fd < 0) return;
        off_t at = 0;
        for (ssize_t n; (n = ::pread(fd, buffer.data(), buffer.size(), at)) > 0;) at += n;
    };
    const bool defaults = state.range(0) == 1;
    bool poll = false;
    for (auto _ : state) {
        readAll(stat.fd);
        readAll(meminfo.fd);
        if ((poll = !poll)) readAll(psi.fd);
        if (defaults) readAll(diskstats.fd);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BackgroundTickFloor)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
