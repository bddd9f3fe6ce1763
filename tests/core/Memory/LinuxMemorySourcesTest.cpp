#include <gtest/gtest.h>

#include "Services/Memory/MemoryMonitor.h"
#include "core/MonitorTestSupport.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxHostStatistics.h"
#include "platform/linux/LinuxMeminfo.h"
#include "platform/linux/LinuxMemoryPressureSource.h"
#include "platform/linux/LinuxSysctlProvider.h"

using namespace vtl;
using namespace vtl::monitortest;
using namespace std::chrono_literals;

namespace {

std::string meminfo(std::uint64_t total, std::uint64_t free, std::uint64_t available, const std::string& extra = "") {
    return "MemTotal:       " + std::to_string(total) + " kB\nMemFree:        " + std::to_string(free) +
           " kB\nMemAvailable:   " + std::to_string(available) + " kB\nBuffers:          1000 kB\n" + extra;
}

}  // namespace

TEST(LinuxMemorySources, MeminfoFoldsIntoCategoriesThatAgreeWithFree) {
    // 4 KiB pages: 1 page = 4 kB.
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        VMStatistics64 expected;  // free, active, inactive, wire, speculative, compressor
    };
    const std::string wiredParts =
        "Unevictable:        400 kB\nKernelStack:     200 kB\nPageTables:      300 kB\nSUnreclaim:      100 kB\n";
    const Case cases[] = {
        {"without zswap", meminfo(16000, 2000, 10000, wiredParts), true, {500, 1500 - 250, 2000, 250, 0, 0}},
        {"with a zswap pool",
         meminfo(16000, 2000, 10000, wiredParts + "Zswap:           800 kB\nZswapped:   3000 kB\n"),
         true,
         {500, 1500 - 250 - 200, 2000, 250, 0, 200}},
        {"wired larger than used is capped", meminfo(16000, 15000, 15800, wiredParts), true, {3750, 0, 200, 50, 0, 0}},
        {"available above total is capped", meminfo(1000, 400, 5000), true, {100, 0, 150, 0, 0, 0}},
        {"no MemAvailable", "MemTotal: 1000 kB\nMemFree: 10 kB\n", false, {}},
        {"garbage", "MemTotal: lots\nMemFree: 1 kB\nMemAvailable: 1 kB\n", false, {}},
    };
    for (auto& c : cases) {
        VMStatistics64 out;
        ASSERT_EQ(LinuxHostStatistics::vmStatistics(LinuxMeminfo::parse(c.text), 4096, out), c.ok) << c.what;
        if (!c.ok) continue;
        EXPECT_EQ(out.freeCount, c.expected.freeCount) << c.what;
        EXPECT_EQ(out.activeCount, c.expected.activeCount) << c.what;
        EXPECT_EQ(out.inactiveCount, c.expected.inactiveCount) << c.what;
        EXPECT_EQ(out.wireCount, c.expected.wireCount) << c.what;
        EXPECT_EQ(out.speculativeCount, 0u) << c.what;
        EXPECT_EQ(out.compressorPageCount, c.expected.compressorPageCount) << c.what;
    }
}

TEST(LinuxMemorySources, MonitorReadsTheFixtureMachine) {
    TestRuntime v;
    auto platform = makeLinuxPlatform(v.rt, fixture("sysroot-uniform"), std::make_unique<MemoryUserDefaults>());
    MemoryMonitor monitor(v.rt, *platform);
    v.finish(monitor.refresh());
    auto& s = monitor.latest.value();
    ASSERT_TRUE(s);
    // MemTotal 16384000 kB, MemFree 8000000 kB, MemAvailable 12000000 kB, swap unused.
    EXPECT_EQ(s->totalBytes, 16384000ull * 1024);
    std::uint64_t page = monitor.engine().pageSize();
    EXPECT_EQ(s->usedBytes, (16384000ull - 12000000) * 1024 / page * page);
    EXPECT_EQ(s->freeBytes, 8000000ull * 1024 / page * page);
    EXPECT_EQ(s->inactiveBytes, 4000000ull * 1024 / page * page);
    EXPECT_EQ(s->swapTotalBytes, 2097148ull * 1024);
    EXPECT_EQ(s->swapUsedBytes, 0u);
    EXPECT_FALSE(v.logSink->contains("failed"));
}

TEST(LinuxMemorySources, PressureClassification) {
    const std::string roomy = meminfo(1000, 100, 500);
    struct Case {
        const char* what;
        std::optional<std::string> psi, mem;
        MemoryPressureSource::Event expected;
    };
    auto psi = [](double some, double full) {
        return "some avg10=" + std::to_string(some) +
               " avg60=0.00 avg300=0.00 total=1\nfull avg10=" + std::to_string(full) +
               " avg60=0.00 avg300=0.00 total=1\n";
    };
    const Case cases[] = {
        {"calm", psi(0, 0), roomy, MemoryPressureSource::normal},
        {"some stall below the line", psi(9.99, 0), roomy, MemoryPressureSource::normal},
        {"some stall 10 %", psi(10, 1), roomy, MemoryPressureSource::warning},
        {"full stall 5 %", psi(30, 5), roomy, MemoryPressureSource::critical},
        {"little headroom while calm", psi(0, 0), meminfo(1000, 10, 90), MemoryPressureSource::warning},
        {"no pressure file: MemAvailable alone", std::nullopt, meminfo(1000, 10, 40), MemoryPressureSource::critical},
        {"no pressure file, roomy", std::nullopt, roomy, MemoryPressureSource::normal},
        {"stall wins over headroom", psi(50, 20), meminfo(1000, 10, 90), MemoryPressureSource::critical},
        {"nothing readable", std::nullopt, std::nullopt, MemoryPressureSource::normal},
        {"malformed pressure file", std::string("some avg10=x\n"), roomy, MemoryPressureSource::normal},
    };
    for (auto& c : cases) {
        auto got =
            LinuxMemoryPressureSource::classify(c.psi ? std::optional<std::string_view>(*c.psi) : std::nullopt,
                                                c.mem ? std::optional(LinuxMeminfo::parse(*c.mem)) : std::nullopt);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(LinuxMemorySources, PressureIsPolledAndOnlyChangesAreDelivered) {
    TestRuntime v;
    TempRoot root;
    root.write("/proc/meminfo", meminfo(1000, 100, 500));
    root.write("/proc/pressure/memory",
               "some avg10=0.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n");
    LinuxMemoryPressureSource source(v.rt, root.path);
    std::vector<unsigned> events;
    auto sub = source.start([&](unsigned e) { events.push_back(e); });
    v.exec.runUntilIdle();
    EXPECT_TRUE(events.empty());  // normal is where every listener starts

    root.write("/proc/pressure/memory",
               "some avg10=25.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n");
    v.exec.advance(1s);
    EXPECT_TRUE(events.empty()) << "polled every 2 s, not sooner";
    v.exec.advance(1s);
    EXPECT_EQ(events, std::vector<unsigned>{MemoryPressureSource::warning});
    v.exec.advance(10s);
    EXPECT_EQ(events.size(), 1u) << "an unchanged level is not delivered again";

    root.remove("/proc/pressure/memory");
    root.write("/proc/meminfo", meminfo(1000, 10, 20));
    v.exec.advance(2s);
    EXPECT_EQ(events.back(), unsigned(MemoryPressureSource::critical));

    sub.cancel();
    root.write("/proc/meminfo", meminfo(1000, 100, 500));
    v.exec.advance(10s);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(v.exec.pendingTimers(), 0u);
}

// The memory engine (page counts, then the swap figure) and the pressure poll share one reading
// of /proc/meminfo per tick; the poll reads the file itself only while no tick samples memory.
TEST(LinuxMemorySources, MeminfoIsReadOncePerTickForAllItsReaders) {
    TestRuntime v;
    TempRoot root;
    root.write("/proc/meminfo", meminfo(16000, 2000, 10000, "SwapTotal:  4000 kB\nSwapFree:  1000 kB\n"));
    root.write("/proc/pressure/memory",
               "some avg10=0.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n");
    auto shared = std::make_shared<LinuxMeminfo>(root.path / "proc/meminfo", &v.clock);
    auto platform = makeLinuxPlatform(v.rt, root.path, std::make_unique<MemoryUserDefaults>());
    platform->host = std::make_unique<LinuxHostStatistics>(root.path, shared);
    platform->sysctl = std::make_unique<LinuxSysctlProvider>(root.path, shared);
    platform->pressure = std::make_unique<LinuxMemoryPressureSource>(v.rt, root.path, shared);
    MemoryMonitor monitor(v.rt, *platform);
    v.exec.runUntilIdle();
    const std::size_t atStart = shared->fileReads();

    // Ten ticks a second apart, the pressure poll running every two seconds between them.
    for (int i = 0; i < 10; ++i) {
        v.exec.advance(1s);
        v.finish(monitor.refresh());
        ASSERT_TRUE(monitor.latest.value());
    }
    EXPECT_EQ(shared->fileReads() - atStart, 10u);
    EXPECT_EQ(monitor.latest.value()->swapUsedBytes, 3000u * 1024);

    // No tick: the poll reads for itself, once per interval (the first time one leeway after
    // the last poll a tick took along).
    const std::size_t beforeIdle = shared->fileReads();
    v.exec.advance(LinuxMemoryPressureSource::kRideLeeway + 10s);
    EXPECT_EQ(shared->fileReads() - beforeIdle, 5u);

    // A tick sees the file as it is now even when the clock has not moved since the last read.
    root.write("/proc/meminfo", meminfo(16000, 2000, 10000, "SwapTotal:  4000 kB\nSwapFree:  3000 kB\n"));
    v.finish(monitor.refresh());
    ASSERT_TRUE(monitor.latest.value());
    EXPECT_EQ(monitor.latest.value()->swapUsedBytes, 1000u * 1024);
}

// While memory is sampled every second, each due pressure poll is read in the sample's own job:
// the poll keeps its two-second pace and its own timer never comes due. When the samples stop,
// the poll runs on its own timer again.
TEST(LinuxMemorySources, ThePressurePollRidesOnTheMemorySamples) {
    TestRuntime v;
    TempRoot root;
    const std::string calm = "some avg10=0.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n";
    const std::string stalled = "some avg10=25.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n";
    root.write("/proc/meminfo", meminfo(16000, 2000, 10000));
    root.write("/proc/pressure/memory", calm);
    auto platform = makeLinuxPlatform(v.rt, root.path, std::make_unique<MemoryUserDefaults>());
    MemoryMonitor monitor(v.rt, *platform);
    v.exec.runUntilIdle();

    using Pressure = MemoryStats::Pressure;
    auto tick = [&] {
        v.exec.advance(1s);
        v.finish(monitor.refresh());
        // Nothing else is due before the next tick: the poll wakes nobody on its own.
        ASSERT_TRUE(v.exec.nextDeadline());
        EXPECT_GT(*v.exec.nextDeadline(), v.clock.continuousNow() + 1s);
    };
    for (int i = 0; i < 4; ++i) tick();  // polls taken along at 2 s and 4 s

    root.write("/proc/pressure/memory", stalled);
    tick();
    EXPECT_EQ(monitor.pressure.value(), Pressure::normal) << "polled every 2 s, not at every sample";
    tick();
    EXPECT_EQ(monitor.pressure.value(), Pressure::warning);
    root.write("/proc/pressure/memory", calm);
    tick();
    EXPECT_EQ(monitor.pressure.value(), Pressure::warning);
    tick();
    EXPECT_EQ(monitor.pressure.value(), Pressure::normal);

    // No more samples: the poll's own timer takes over, one leeway after the due time, then at
    // its pace.
    root.write("/proc/pressure/memory", stalled);
    v.exec.advance(LinuxMemoryPressureSource::kPollInterval);
    EXPECT_EQ(monitor.pressure.value(), Pressure::normal);
    v.exec.advance(LinuxMemoryPressureSource::kRideLeeway);
    EXPECT_EQ(monitor.pressure.value(), Pressure::warning);
    root.write("/proc/pressure/memory", calm);
    v.exec.advance(LinuxMemoryPressureSource::kPollInterval - 1ms);
    EXPECT_EQ(monitor.pressure.value(), Pressure::warning);
    v.exec.advance(1ms);
    EXPECT_EQ(monitor.pressure.value(), Pressure::normal);
}
