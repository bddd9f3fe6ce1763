#include <gtest/gtest.h>

#include "Services/CPU/CPUMonitor.h"
#include "core/MonitorTestSupport.h"
#include "platform/Platform.h"
#include "platform/async/ManualExecutor.h"
#include "platform/async/WorkerPool.h"
#include "platform/linux/ReadWatch.h"
#include "platform/sim/SimulatedHostStatistics.h"
#include "support/WaitFor.h"
#include "support/TestRuntime.h"

using namespace vtl;
using namespace vtl::monitortest;
using namespace std::chrono_literals;

namespace {

// A kernel answer given by the test.
struct ScriptedHost final : HostStatistics {
    KernReturn result = kKernSuccess;
    std::uint32_t cpus = 2;
    std::vector<std::uint32_t> ticks{0, 0, 0, 0, 0, 0, 0, 0};
    KernReturn processorLoadInfo(std::uint32_t& n, std::vector<std::uint32_t>& info) override {
        n = cpus;
        info = ticks;
        return result;
    }
    KernReturn vmStatistics64(VMStatistics64&) override { return kKernFailure; }
    KernReturn pageSize(std::uint64_t& out) override {
        out = 4096;
        return kKernSuccess;
    }
};

// Clock readings handed out in order; counts the samples taken.
struct ScriptedClocks final : CPUMonitor::ClockSource {
    std::vector<std::optional<CPUMonitor::ClockReading>> readings;
    int taken = 0;
    Task<std::optional<CPUMonitor::ClockReading>> nextSample() override {
        auto r = std::size_t(taken) < readings.size() ? readings[std::size_t(taken)] : std::nullopt;
        ++taken;
        co_return r;
    }
};

CoreLayout twoCores() {
    CoreLayout l;
    l.pCoreCount = 2;
    return l;
}

}  // namespace

TEST(CPUMonitor, PublishesFromTheSecondRefreshOnTheSimulatedChip) {
    TestRuntime v;
    auto platform = makeSimulatedMac(v.rt);
    auto& host = static_cast<sim::SimulatedHostStatistics&>(*platform->host);
    CPUMonitor monitor(v.rt, *platform);
    ASSERT_TRUE(monitor.layout());
    EXPECT_EQ(monitor.layout()->pCoreCount, 6);
    EXPECT_EQ(monitor.layout()->eCoreCount, 4);
    EXPECT_EQ(monitor.layout()->pCoreMaxMHz, 3504.0);
    EXPECT_EQ(monitor.layout()->eCoreMaxMHz, 2424.0);
    EXPECT_TRUE(v.logSink->contains("CPUMonitor ready — 6 P-cores, 4 E-cores"));

    host.pinLoad(1, 1.0);  // an efficiency core
    host.pinLoad(7, 0.0);  // a performance core
    v.finish(monitor.refresh());
    EXPECT_FALSE(monitor.latest.value()) << "the first refresh only primes";

    v.clock.advance(1s);
    int published = 0;
    auto sub = monitor.latest.subscribe([&](auto&) { ++published; });
    v.finish(monitor.refresh());
    auto& s = monitor.latest.value();
    ASSERT_TRUE(s);
    EXPECT_EQ(published, 1);
    ASSERT_EQ(s->perCoreUsage.size(), 10u);
    ASSERT_EQ(s->ePerCore.size(), 4u);
    ASSERT_EQ(s->pPerCore.size(), 6u);
    EXPECT_NEAR(s->ePerCore[1], 1.0, 1e-6);
    EXPECT_NEAR(s->pPerCore[3], 0.0, 1e-6);
    for (double u : s->perCoreUsage) {
        EXPECT_GE(u, 0.0);
        EXPECT_LE(u, 1.0);
    }
    EXPECT_EQ(s->timestamp, v.clock.wallNow());
    EXPECT_TRUE(s->pCoreCurrentFrequencyMHz && s->eCoreCurrentFrequencyMHz) << "the simulated chip's cluster clocks";
}

// A failed read is no reading: the usage is unknown until a read works, and the next good read
// is compared with the last good one.
TEST(CPUMonitor, KernelFailuresGiveNoReadingAndKeepTheSnapshot) {
    TestRuntime v;
    ScriptedHost host;
    CPUMonitor monitor(v.rt, host, twoCores());
    host.ticks = {0, 0, 0, 0, 0, 0, 0, 0};
    v.finish(monitor.refresh());
    host.ticks = {50, 0, 50, 0, 0, 0, 100, 0};
    v.finish(monitor.refresh());
    ASSERT_TRUE(monitor.latest.value());

    host.result = 5;
    v.finish(monitor.refresh());
    EXPECT_TRUE(v.logSink->contains("host_processor_info failed: kr=5"));
    EXPECT_FALSE(monitor.latest.value());
    host.result = kKernSuccess;
    host.cpus = 8;
    host.ticks.assign(31, 0);
    v.finish(monitor.refresh());
    EXPECT_TRUE(v.logSink->contains("host_processor_info returned implausible counts: cpus=8, entries=31"));
    EXPECT_FALSE(monitor.latest.value());
    for (auto& r : v.logSink->records()) {
        if (r.message.starts_with("host_processor_info") && r.message.find("recovered") == std::string::npos) {
            EXPECT_EQ(r.level, LogLevel::error);
            EXPECT_EQ(r.category, "CPUMonitor");
        }
    }

    // The next good read is compared with the last good one, not with the failures.
    host.cpus = 2;
    host.ticks = {150, 0, 50, 0, 0, 0, 200, 0};
    v.finish(monitor.refresh());
    ASSERT_TRUE(monitor.latest.value());
    EXPECT_DOUBLE_EQ(monitor.latest.value()->perCoreUsage[0], 1.0);
    EXPECT_DOUBLE_EQ(monitor.latest.value()->perCoreUsage[1], 0.0);

    // A changed CPU count publishes nothing, but becomes the new snapshot.
    host.cpus = 3;
    host.ticks.assign(12, 7);
    v.finish(monitor.refresh());
    EXPECT_DOUBLE_EQ(monitor.latest.value()->perCoreUsage[0], 1.0);
}

TEST(CPUMonitor, AnIntervalWithoutTicksGivesNoValueAndKeepsItsStart) {
    TestRuntime v;
    ScriptedHost host;
    CPUMonitor monitor(v.rt, host, twoCores());
    int published = 0;
    auto sub = monitor.latest.subscribe([&](auto&) { ++published; });
    host.ticks = {0, 0, 0, 0, 0, 0, 0, 0};
    v.finish(monitor.refresh());
    host.ticks = {50, 0, 50, 0, 0, 0, 100, 0};
    v.finish(monitor.refresh());
    ASSERT_EQ(published, 1);
    const auto first = monitor.latest.value();

    // Samples milliseconds apart: the second CPU counted nothing, and nothing is published
    // (not 0 %), whether one CPU or all of them stood still.
    host.ticks = {60, 0, 60, 0, 0, 0, 100, 0};
    v.finish(monitor.refresh());
    v.finish(monitor.refresh());
    EXPECT_EQ(published, 1);
    EXPECT_EQ(monitor.latest.value(), first);

    // The next value covers the time since the last measured sample.
    host.ticks = {60, 0, 100, 0, 100, 0, 100, 0};
    v.finish(monitor.refresh());
    ASSERT_EQ(published, 2);
    EXPECT_NEAR(monitor.latest.value()->perCoreUsage[0], 10.0 / 60.0, 1e-9);
    EXPECT_DOUBLE_EQ(monitor.latest.value()->perCoreUsage[1], 1.0);
}

TEST(CPUMonitor, MergesClusterClocksWhenASourceExists) {
    TestRuntime v;
    ScriptedHost host;
    CPUMonitor monitor(v.rt, host, twoCores());
    auto clocks = std::make_unique<ScriptedClocks>();
    auto* c = clocks.get();
    const WallTime clockTime = fromUnixSeconds(1'900'000'000);
    c->readings = {std::nullopt,  // priming tick
                   CPUMonitor::ClockReading{3000.0, std::nullopt, clockTime},
                   std::nullopt,                                         // usage ok, no clocks
                   CPUMonitor::ClockReading{1000.0, 900.0, clockTime}};  // clocks ok, usage fails
    monitor.setClockSource(std::move(clocks));

    v.finish(monitor.refresh());
    host.ticks = {10, 0, 10, 0, 0, 0, 20, 0};
    v.finish(monitor.refresh());
    ASSERT_TRUE(monitor.latest.value());
    EXPECT_EQ(monitor.latest.value()->pCoreCurrentFrequencyMHz, 3000.0);
    EXPECT_FALSE(monitor.latest.value()->eCoreCurrentFrequencyMHz);
    EXPECT_EQ(monitor.latest.value()->timestamp, clockTime);
    EXPECT_DOUBLE_EQ(monitor.latest.value()->perCoreUsage[0], 0.5);

    host.ticks = {20, 0, 20, 0, 0, 0, 40, 0};
    v.finish(monitor.refresh());
    EXPECT_FALSE(monitor.latest.value()->pCoreCurrentFrequencyMHz);
    EXPECT_FALSE(monitor.latest.value()->eCoreCurrentFrequencyMHz);

    host.result = 5;
    v.finish(monitor.refresh());
    EXPECT_FALSE(monitor.latest.value()) << "usage failed: unknown, and clocks alone are not published";
    EXPECT_EQ(c->taken, 4) << "the clock engine was still sampled";
}

TEST(CPUMonitor, DisabledWithoutALayout) {
    TestRuntime v;
    ScriptedHost host;
    CPUMonitor monitor(v.rt, host, std::nullopt);
    EXPECT_EQ(monitor.engine(), nullptr);
    auto records = v.logSink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "CPUMonitor disabled — could not detect core layout (non-Apple-Silicon?)");
    EXPECT_EQ(records[0].level, LogLevel::error);
    auto t = monitor.refresh();
    EXPECT_TRUE(t.isDone()) << "returns at once";
    v.exec.runUntilIdle();
    EXPECT_FALSE(monitor.latest.value());
}

// The start-up read of the layout and the clock source (sysfs, /proc/cpuinfo) runs on a worker:
// the constructing thread reads no file, and the monitor takes what was found when the main
// thread runs next.
TEST(CPUMonitor, ReadsItsLayoutOnAWorkerAndTakesItOnTheMainThread) {
    TestRuntime v;
    // A real worker thread, so that the reads can be told apart from the constructing thread's.
    ThreadWorkerPool pool(1);
    Runtime rt{v.exec, v.clock, pool, v.log};
    auto platform = makeLinuxPlatform(rt, fixture("sysroot-cpufreq"), std::make_unique<MemoryUserDefaults>());
    std::vector<std::string> readsHere;
    sysfs::ReadWatch::watch(std::this_thread::get_id(), [&](const std::string& path) { readsHere.push_back(path); });
    {
        CPUMonitor monitor(rt, *platform);
        EXPECT_FALSE(monitor.layout()) << "not before the main thread runs";
        EXPECT_TRUE(vtl::testing::waitFor([&] {
            v.exec.runUntilIdle();
            return monitor.layout().has_value();
        }));
        EXPECT_TRUE(monitor.engine());
        EXPECT_TRUE(monitor.hasClockSource());
        sysfs::ReadWatch::stop();
        pool.waitIdle();
    }
    EXPECT_EQ(readsHere, std::vector<std::string>{});
}
