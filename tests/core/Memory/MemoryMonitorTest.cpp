/*
 * Drives MemoryMonitor against a simulated Mac platform in virtual time. Tests script page counts,
 * sysctl entries, host failures and pressure events on the simulated sources, run refresh() to
 * completion through the test runtime, and check the published latest sample and pressure level.
 * Sampling and pressure travel separate paths: refresh() fills latest, while pressure events
 * change only the pressure property, which the next sample then copies. The last test wraps the
 * pressure source to show that deliveries stop once the monitor is destroyed.
 */
#include <gtest/gtest.h>

#include "Services/Memory/MemoryMonitor.h"
#include "core/MonitorTestSupport.h"
#include "platform/Platform.h"
#include "platform/sim/SimulatedHostStatistics.h"
#include "platform/sim/SimulatedMemoryPressure.h"

using namespace vtl;
using namespace vtl::monitortest;

namespace {

// Bundles a test runtime with a simulated Mac platform and exposes its host, pressure and sysctl
// sources under their concrete simulated types, so tests can script them. The casts rely on
// makeSimulatedMac building those types. The platform is declared after the runtime because it is
// built from v.rt.
struct SimMachine {
    TestRuntime v;
    std::unique_ptr<Platform> platform = makeSimulatedMac(v.rt);
    sim::SimulatedHostStatistics& host = static_cast<sim::SimulatedHostStatistics&>(*platform->host);
    sim::SimulatedMemoryPressure& pressure = static_cast<sim::SimulatedMemoryPressure&>(*platform->pressure);
    TableSysctlProvider& sysctl = static_cast<TableSysctlProvider&>(*platform->sysctl);
};

}  // namespace

TEST(MemoryMonitor, PageCountsBecomeByteCategories) {
    SimMachine m;
    VMStatistics64 vm;
    vm.activeCount = 100'000;
    vm.wireCount = 50'000;
    vm.compressorPageCount = 25'000;
    vm.freeCount = 10'000;
    vm.speculativeCount = 5'000;
    vm.inactiveCount = 40'000;
    m.host.setVMStatistics(vm);
    MemoryMonitor monitor(m.v.rt, *m.platform);
    EXPECT_EQ(monitor.engine().pageSize(), 16384u);
    m.v.finish(monitor.refresh());
    auto& s = monitor.latest.value();
    ASSERT_TRUE(s);
    // Used is active + wired + compressed: (100,000 + 50,000 + 25,000) pages × 16,384 bytes =
    // 2,867,200,000.
    EXPECT_EQ(s->usedBytes, 2'867'200'000u);
    // Free includes speculative pages: (10,000 + 5,000) × 16,384 = 245,760,000. Inactive pages,
    // 40,000 × 16,384, are reported separately.
    EXPECT_EQ(s->freeBytes, 245'760'000u);
    EXPECT_EQ(s->inactiveBytes, 655'360'000u);
    EXPECT_EQ(s->activeBytes, 100'000u * 16384);
    EXPECT_EQ(s->wiredBytes, 50'000u * 16384);
    EXPECT_EQ(s->compressedBytes, 25'000u * 16384);
    EXPECT_EQ(s->totalBytes, sim::kMemoryBytes);
    EXPECT_EQ(s->swapTotalBytes, 2ull << 30);
    EXPECT_EQ(s->swapUsedBytes, 512ull << 20);
    EXPECT_EQ(s->pressure, MemoryStats::Pressure::normal);
    EXPECT_EQ(s->timestamp, m.v.clock.wallNow());
}

// A failed read is never a number: the memory is unknown while its counts cannot be read, and
// the swap while its figures cannot.
TEST(MemoryMonitor, FailuresOfTheSources) {
    SimMachine m;
    // With the memory size entry removed before construction, totalBytes comes out as 0, and
    // refresh() does not read it again.
    m.sysctl.erase("hw.memsize");
    MemoryMonitor monitor(m.v.rt, *m.platform);
    m.v.finish(monitor.refresh());
    ASSERT_TRUE(monitor.latest.value());
    EXPECT_EQ(monitor.latest.value()->totalBytes, 0u) << "memory size unreadable at construction";
    // Two refreshes run against a failing host statistics call. The sample becomes empty rather
    // than stale, and only the first failure is logged; the second is only counted, which is why
    // the recovery line later says 2.
    m.host.setFailure(kKernSuccess, 5);
    m.v.finish(monitor.refresh());
    m.v.finish(monitor.refresh());
    EXPECT_FALSE(monitor.latest.value());
    EXPECT_EQ(m.v.logSink->count("host_statistics64 failed: kr=5"), 1u) << "the first failure; the next is counted";

    m.host.setFailure(kKernSuccess, kKernSuccess);
    m.sysctl.erase("vm.swapusage");
    m.v.clock.advance(std::chrono::seconds(1));
    m.v.finish(monitor.refresh());
    ASSERT_TRUE(monitor.latest.value());
    EXPECT_FALSE(monitor.latest.value()->swapTotalBytes);
    EXPECT_FALSE(monitor.latest.value()->swapUsedBytes);
    EXPECT_TRUE(m.v.logSink->contains("sysctl vm.swapusage failed: errno="));
    EXPECT_TRUE(m.v.logSink->contains("host_statistics64 recovered after 2 failures"));
    for (auto& r : m.v.logSink->records()) {
        EXPECT_EQ(r.category, "MemoryMonitor");
        const bool recovery = r.message.find("recovered") != std::string::npos;
        EXPECT_EQ(r.level, recovery ? LogLevel::notice : LogLevel::error) << r.message;
    }
}

TEST(MemoryMonitor, PressureEventsArePublishedOnTheirOwn) {
    SimMachine m;
    MemoryMonitor monitor(m.v.rt, *m.platform);
    EXPECT_EQ(monitor.pressure.value(), MemoryStats::Pressure::normal);
    struct Step {
        unsigned events;
        MemoryStats::Pressure expected;
    };
    const Step steps[] = {
        {MemoryPressureSource::warning, MemoryStats::Pressure::warning},
        {MemoryPressureSource::warning | MemoryPressureSource::critical, MemoryStats::Pressure::critical},
        {MemoryPressureSource::normal, MemoryStats::Pressure::normal},
        {MemoryPressureSource::warning, MemoryStats::Pressure::warning},
    };
    for (auto& s : steps) {
        // Each event set is delivered through the executor, so the level changes only after
        // runUntilIdle. A set with both warning and critical bits resolves to critical, and normal
        // brings it back down.
        m.pressure.send(s.events);
        m.v.exec.runUntilIdle();
        EXPECT_EQ(monitor.pressure.value(), s.expected) << s.events;
    }
    EXPECT_FALSE(monitor.latest.value()) << "events do not sample";
    m.v.finish(monitor.refresh());
    // The sample takes its pressure from the level the events last set, warning here.
    EXPECT_EQ(monitor.latest.value()->pressure, MemoryStats::Pressure::warning);
}

namespace {
// Counts the deliveries that reach the monitor's handler.
struct CountingPressure final : MemoryPressureSource {
    // Forwards start() to the inner source, wrapping the handler so each delivery is counted
    // before it is passed on. The Cancellable returned is the inner source's own.
    explicit CountingPressure(MemoryPressureSource& inner) : inner(inner) {}
    Cancellable start(Handler handler) override {
        return inner.start([this, handler](unsigned events) {
            ++delivered;
            handler(events);
        });
    }
    MemoryPressureSource& inner;
    int delivered = 0;
};
}  // namespace

TEST(MemoryMonitor, EventsAfterTheMonitorIsGoneDoNothing) {
    SimMachine m;
    CountingPressure counting(m.pressure);
    {
        // The same events reach a monitor that is still there.
        MemoryMonitor kept(m.v.rt, *m.platform->sysctl, *m.platform->host, counting);
        m.pressure.send(MemoryPressureSource::critical);
        m.v.exec.runUntilIdle();
        EXPECT_EQ(counting.delivered, 1);
        EXPECT_EQ(kept.pressure.value(), MemoryStats::Pressure::critical);
    }
    counting.delivered = 0;
    auto monitor = std::make_unique<MemoryMonitor>(m.v.rt, *m.platform->sysctl, *m.platform->host, counting);
    m.pressure.send(MemoryPressureSource::critical);  // queued on the main thread
    // Destroys the monitor while an event is still queued. The zero count shows that, once the
    // monitor's subscription ends, neither that event nor the later one reaches the wrapper, so
    // the handler never touches the destroyed monitor.
    monitor.reset();
    m.v.exec.runUntilIdle();
    m.pressure.send(MemoryPressureSource::warning);
    m.v.exec.runUntilIdle();
    EXPECT_EQ(counting.delivered, 0) << "neither the queued event nor a later one reaches the gone monitor";
}
