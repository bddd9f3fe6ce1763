// The CPU and memory monitors against the real kernel of this machine. Each test waits for its
// condition with a deadline, sampling repeatedly. In a virtual machine, freed pages may be
// handed back to the host in batches, so the release can take seconds to show in MemAvailable.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "Services/CPUMonitor.h"
#include "Services/MemoryMonitor.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/async/ManualExecutor.h"
#include "platform/async/WorkerPool.h"
#include "platform/linux/SysFs.h"

using namespace vtl;
using namespace std::chrono_literals;

namespace {

struct RealMachine {
    ManualClock clock;
    ManualExecutor main{clock};
    InlineWorkerPool workers;
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    Log log{sink};
    Runtime rt{main, clock, workers, log};
    std::unique_ptr<Platform> platform = makeLinuxPlatform(rt, "/", std::make_unique<MemoryUserDefaults>());

    void run(const Task<void>& t) {
        main.runUntilIdle();
        ASSERT_TRUE(t.isDone());
    }
};

// Samples `refresh` until `done` holds or the deadline passes; a short pause between samples
// lets the kernel's counters move.
template <class Refresh, class Done>
bool waitFor(RealMachine& m, Refresh refresh, Done done, std::chrono::seconds deadline = 60s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        m.run(refresh());
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

int rowOfCpu(int cpu) {
    auto text = sysfs::readLine("/sys/devices/system/cpu/possible");
    auto possible = text ? sysfs::parseCpuList(*text) : std::vector<int>{};
    std::sort(possible.begin(), possible.end());
    auto it = std::find(possible.begin(), possible.end(), cpu);
    return it == possible.end() ? -1 : int(it - possible.begin());
}

}  // namespace

TEST(MonitorsOnTheRealKernel, APinnedBusyLoopMakesItsCoreTheBusiestOne) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int target = -1;
    for (int c = CPU_SETSIZE - 1; c >= 0 && target < 0; --c)
        if (CPU_ISSET(c, &allowed)) target = c;
    ASSERT_GE(target, 0);
    int row = rowOfCpu(target);
    ASSERT_GE(row, 0);

    RealMachine m;
    CPUMonitor monitor(m.rt, *m.platform);
    ASSERT_TRUE(monitor.layout()) << "core layout of this machine";

    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(target, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        volatile std::uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
    bool busiest = waitFor(
        m, [&] { return monitor.refresh(); },
        [&] {
            auto& s = monitor.latest.value();
            if (!s || std::size_t(row) >= s->perCoreUsage.size()) return false;
            double mine = s->perCoreUsage[std::size_t(row)];
            return mine > 0.8 && mine >= *std::max_element(s->perCoreUsage.begin(), s->perCoreUsage.end());
        });
    stop = true;
    spinner.join();
    ASSERT_TRUE(busiest) << "CPU " << target << " never became the busiest above 80 %";
    auto& s = *monitor.latest.value();
    EXPECT_EQ(s.pPerCore.size() + s.ePerCore.size(), s.perCoreUsage.size());
    EXPECT_GT(s.totalUsage, 0.0);
}

TEST(MonitorsOnTheRealKernel, TouchedMemoryRaisesUsedMemoryAndReleasingItLowersIt) {
    RealMachine m;
    MemoryMonitor monitor(m.rt, *m.platform);
    m.run(monitor.refresh());
    ASSERT_TRUE(monitor.latest.value());
    const auto baseline = monitor.latest.value()->usedBytes;
    EXPECT_GT(monitor.latest.value()->totalBytes, 0u);

    constexpr std::size_t kSize = 512ull << 20;
    constexpr std::uint64_t kMargin = 400ull << 20;
    void* block = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    std::memset(block, 0x5A, kSize);  // every page becomes resident

    bool raised = waitFor(
        m, [&] { return monitor.refresh(); }, [&] { return monitor.latest.value()->usedBytes >= baseline + kMargin; });
    // The reference for the release is taken right before it, so that other processes'
    // allocations in the meantime do not count.
    m.run(monitor.refresh());
    const auto held = monitor.latest.value()->usedBytes;
    ASSERT_EQ(munmap(block, kSize), 0);
    ASSERT_TRUE(raised) << "used stayed at " << held << " from " << baseline;

    bool lowered = waitFor(
        m, [&] { return monitor.refresh(); }, [&] { return monitor.latest.value()->usedBytes + kMargin <= held; });
    EXPECT_TRUE(lowered) << "used stayed at " << monitor.latest.value()->usedBytes << " after releasing from " << held;
    EXPECT_FALSE(m.sink->contains("failed"));
}
