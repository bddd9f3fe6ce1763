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

#include "Services/CPU/CPUMonitor.h"
#include "Services/Memory/MemoryMonitor.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/async/WorkerPool.h"
#include "platform/linux/SysFs.h"
#include "support/TestRuntime.h"
#include "support/WaitFor.h"

using namespace vtl;
using namespace std::chrono_literals;

namespace {

struct RealMachine : vtl::testing::TestRuntime {
    std::unique_ptr<Platform> platform = makeLinuxPlatform(rt, "/", std::make_unique<MemoryUserDefaults>());

    void run(const Task<void>& t) {
        exec.runUntilIdle();
        ASSERT_TRUE(t.isDone());
    }
};

// Samples `refresh` until `done` holds or the deadline passes; a short pause between samples
// lets the kernel's counters move.
template <class Refresh, class Done>
bool sampleUntil(RealMachine& m, Refresh refresh, Done done, std::chrono::seconds deadline = 60s) {
    return vtl::testing::waitFor(
        [&] {
            m.run(refresh());
            return done();
        },
        deadline, [] { std::this_thread::sleep_for(100ms); });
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
    bool busiest = sampleUntil(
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

// One touch-and-release cycle; false when the machine's own memory use moved too much for
// the effect to show (another process freeing or taking memory at the same time).
struct MemoryCycle {
    bool raised = false;
    bool lowered = false;
    std::uint64_t baseline = 0, held = 0, after = 0;
};

MemoryCycle touchAndRelease(RealMachine& m, MemoryMonitor& monitor) {
    constexpr std::size_t kSize = 512ull << 20;
    constexpr std::uint64_t kMargin = 400ull << 20;
    MemoryCycle c;
    auto used = [&] { return monitor.latest.value()->usedBytes; };
    // Start from a quiet machine: two samples in a row within 32 MiB of each other.
    std::uint64_t previous = 0;
    sampleUntil(
        m, [&] { return monitor.refresh(); },
        [&] {
            const std::uint64_t now = used();
            const bool quiet = previous != 0 && (now > previous ? now - previous : previous - now) < (32ull << 20);
            previous = now;
            return quiet;
        },
        20s);
    c.baseline = used();

    void* block = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return c;
    std::memset(block, 0x5A, kSize);  // every page becomes resident
    c.raised = sampleUntil(
        m, [&] { return monitor.refresh(); }, [&] { return used() >= c.baseline + kMargin; }, 20s);
    // The reference for the release is taken right before it, so that other processes'
    // allocations in the meantime do not count.
    m.run(monitor.refresh());
    c.held = used();
    munmap(block, kSize);
    c.lowered = sampleUntil(
        m, [&] { return monitor.refresh(); }, [&] { return used() + kMargin <= c.held; }, 30s);
    c.after = used();
    return c;
}

TEST(MonitorsOnTheRealKernel, TouchedMemoryRaisesUsedMemoryAndReleasingItLowersIt) {
    RealMachine m;
    MemoryMonitor monitor(m.rt, *m.platform);
    m.run(monitor.refresh());
    ASSERT_TRUE(monitor.latest.value());
    EXPECT_GT(monitor.latest.value()->totalBytes, 0u);

    // Other processes on a shared machine can free or take hundreds of MiB in the same seconds;
    // a cycle disturbed that way is tried again, up to three times.
    MemoryCycle c;
    for (int attempt = 0; attempt < 3 && !(c.raised && c.lowered); ++attempt) c = touchAndRelease(m, monitor);
    EXPECT_TRUE(c.raised) << "used stayed at " << c.held << " from " << c.baseline;
    EXPECT_TRUE(c.lowered) << "used stayed at " << c.after << " after releasing from " << c.held;
    EXPECT_FALSE(m.logSink->contains("failed"));
}
