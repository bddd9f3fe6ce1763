// A source whose read does not return: the main thread goes on, later ticks skip the source,
// its last reading is marked old and then unknown, and the other sources keep their pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Localization/Localization.h"
#include "platform/RepeatedFaultLog.h"
#include "platform/async/ManualExecutor.h"
#include "platform/sim/SimulatedThermalStateSource.h"
#include "support/Gate.h"
#include "support/TestRuntime.h"
#include "support/WaitFor.h"

namespace vtl {
namespace {

using namespace std::chrono_literals;
using Mode = MetricsCoordinator::PollingMode;

using testing::Gate;
using testing::GatedHost;
using testing::GatedNetwork;
using testing::GatedSMC;

class GatedThermalSource final : public ThermalStateSource {
  public:
    explicit GatedThermalSource(const Gate& gate) : gate_(gate) {}
    int thermalState() const override {
        gate_.pass();
        return state;
    }
    Cancellable observeThermalStateChange(std::function<void()>) override { return Cancellable(); }
    std::atomic<int> state{1};

  private:
    const Gate& gate_;
};

struct SlowSourceTest : ::testing::Test {
    vtl::testing::TestRuntime v;
    ManualClock& clock = v.clock;
    ManualExecutor& exec = v.exec;
    // The application's workers, real threads: its two and the spares for jobs that are held.
    ThreadWorkerPool pool{2, MetricsCoordinator::workerSpares(clock)};
    Runtime rt{exec, clock, pool, v.log};
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    std::unique_ptr<Platform> platform;
    Gate thermalGate, cpuGate, memoryGate, diskGate, networkGate, gpuGate, smcGate, batteryGate;
    const Gate* gates[8] = {&thermalGate, &cpuGate, &memoryGate, &diskGate,
                            &networkGate, &gpuGate, &smcGate,    &batteryGate};
    GatedThermalSource* thermal = nullptr;
    std::unique_ptr<MetricsCoordinator> coordinator;
    int cpuReadings = 0, memoryReadings = 0, diskReadings = 0;
    CancellableSet counters;

    void SetUp() override {
        platform = makeSimulatedMac(rt, std::make_unique<MemoryUserDefaults>());
        platform->isTestHost = true;
        auto gated = std::make_unique<GatedThermalSource>(thermalGate);
        thermal = gated.get();
        platform->thermal = std::move(gated);
        platform->host = std::make_unique<GatedHost>(std::move(platform->host), cpuGate, memoryGate);
        platform->network = std::make_unique<GatedNetwork>(std::move(platform->network), networkGate);
        // The temperature sensors' and the fans' keys.
        platform->smc = std::make_unique<GatedSMC>(std::move(platform->smc), smcGate);
        // A second provider of the disks, asked in the same read of /proc/diskstats; so for
        // the GPUs' statistics and the battery controller.
        testing::gateRegistryClass(*platform->registry, "IOBlockStorageDriver", diskGate);
        testing::gateRegistryClass(*platform->registry, "IOAccelerator", gpuGate);
        testing::gateRegistryClass(*platform->registry, "AppleSmartBattery", batteryGate);
        coordinator = makeMetricsCoordinator(rt, *platform, localization);
        // The active mode's needs without its loop: the test ticks itself.
        coordinator->setPollingMode(Mode::active);
        coordinator->cancelRefreshTask();
        counters.add(coordinator->cpu().latest.subscribe([this](const auto&) { ++cpuReadings; }));
        counters.add(coordinator->memory().latest.subscribe([this](const auto&) { ++memoryReadings; }));
        counters.add(coordinator->diskIO().latest.subscribe([this](const auto&) { ++diskReadings; }));
        // The CPU engine is made once the core layout, read on a worker, is back: until then a
        // tick reads no CPU counters, and the counts below would start a tick late.
        ASSERT_TRUE(runUntil([&] { return coordinator->cpu().engine() != nullptr && settled(); }));
    }
    void TearDown() override {
        // The monitors outlive their reads.
        for (const Gate* g : gates) const_cast<Gate*>(g)->setOpen(true);
        EXPECT_TRUE(runUntil([&] { return settled(); }));
        counters = CancellableSet();
        coordinator.reset();
    }

    std::size_t waitingAtGates() const {
        std::size_t n = 0;
        for (const Gate* g : gates) n += g->waiting;
        return n;
    }
    // No work on the workers and none for the main thread.
    bool settled() { return pool.outstanding() == 0 && exec.runUntilIdle() == 0; }
    // The same while reads wait at closed gates: what runs is at a gate, and what is queued
    // waits for a spare (every thread is at a gate).
    bool quiet() {
        const auto load = pool.load();
        return load.running == waitingAtGates() && (load.queued == 0 || load.running == load.threads) &&
               exec.runUntilIdle() == 0;
    }

    // Runs the virtual main thread until `done` holds, for at most ten seconds of real time.
    template <class F>
    bool runUntil(F done) {
        return testing::waitFor(done, 10s, [this] {
            if (exec.runUntilIdle() == 0) std::this_thread::yield();
        });
    }

    // One tick, a second after the previous one. Every read that can return does so in real
    // time; the tick's wait for those that cannot ends in virtual time.
    bool tick() {
        clock.advance(1s);
        auto t = coordinator->refreshAll();
        if (!runUntil([&] { return t.isDone() || quiet(); })) return false;
        if (!t.isDone()) exec.advance(MetricsCoordinator::kSampleWait);
        return runUntil([&] { return t.isDone(); });
    }
};

TEST_F(SlowSourceTest, ABlockedReadIsSkippedAndMarkedOldWhileTheOthersGoOn) {
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    const int readsBefore = thermalGate.reads;
    const auto thermalBefore = coordinator->thermal().latest.value();

    // The read blocks on its worker; the tick ends after its bounded wait.
    thermalGate.setOpen(false);
    ASSERT_TRUE(tick());
    EXPECT_EQ(thermalGate.reads, readsBefore + 1);
    EXPECT_EQ(coordinator->thermal().latest.value(), thermalBefore);
    EXPECT_FALSE(coordinator->thermal().isStale().value());

    // Later ticks skip the source, and mark its reading old once the read has been out for a
    // few intervals; the others are sampled as before.
    const int cpuBefore = cpuReadings;
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    EXPECT_FALSE(coordinator->thermal().isStale().value());
    ASSERT_TRUE(tick());
    EXPECT_EQ(thermalGate.reads, readsBefore + 1);
    EXPECT_TRUE(coordinator->thermal().isStale().value());
    EXPECT_EQ(cpuReadings, cpuBefore + 3);

    // The read returns: its reading is published and no longer old; the next tick reads again.
    EXPECT_EQ(coordinator->thermal().latest.value().level, ThermalStats::Level::fair);
    thermal->state = 3;
    thermalGate.setOpen(true);
    ASSERT_TRUE(runUntil([&] { return !coordinator->thermal().isStale().value(); }));
    EXPECT_EQ(coordinator->thermal().latest.value().level, ThermalStats::Level::critical);
    ASSERT_TRUE(tick());
    EXPECT_EQ(thermalGate.reads, readsBefore + 2);
}

// The CPU engine takes one sample at a time: while its read is out, ticks do not queue more
// samples behind it, and the other sources keep their pace.
TEST_F(SlowSourceTest, ABlockedEngineSampleIsNotAskedForAgain) {
    ASSERT_TRUE(tick());
    const int readsBefore = cpuGate.reads;
    const int cpuBefore = cpuReadings;
    const int thermalBefore = thermalGate.reads;

    cpuGate.setOpen(false);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tick());
    EXPECT_EQ(cpuGate.reads, readsBefore + 1);
    EXPECT_EQ(cpuReadings, cpuBefore);
    EXPECT_EQ(thermalGate.reads, thermalBefore + 3);

    // The read returns and publishes; nothing was queued behind it.
    cpuGate.setOpen(true);
    ASSERT_TRUE(runUntil([&] { return cpuReadings == cpuBefore + 1 && settled(); }));
    EXPECT_EQ(cpuGate.reads, readsBefore + 1);
    ASSERT_TRUE(tick());
    EXPECT_EQ(cpuGate.reads, readsBefore + 2);
}

// The kernel's own files share one job, but a read that hangs holds its own source only:
// later ticks publish what the job read before it, take over what it has not begun, and do not
// ask for the hung one again. The first tick of a hang publishes none of them, as its job is
// held.
TEST_F(SlowSourceTest, AHungKernelFileHoldsItsOwnSourceOnly) {
    struct Case {
        const char* name;
        Gate SlowSourceTest::*gate;
        int cpu, memory, disk;  // readings published by three ticks of the hang
    };
    const Case cases[] = {
        {"/proc/stat", &SlowSourceTest::cpuGate, 0, 2, 2},
        {"/proc/meminfo", &SlowSourceTest::memoryGate, 3, 0, 2},
        {"/proc/diskstats", &SlowSourceTest::diskGate, 3, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate& gate = this->*c.gate;
        ASSERT_TRUE(tick());
        const int reads = gate.reads, cpu = cpuReadings, memory = memoryReadings, disk = diskReadings;
        gate.setOpen(false);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(tick());
        EXPECT_EQ(gate.reads, reads + 1);
        EXPECT_EQ(cpuReadings - cpu, c.cpu);
        EXPECT_EQ(memoryReadings - memory, c.memory);
        EXPECT_EQ(diskReadings - disk, c.disk);

        // The read comes back and publishes; the next tick reads every file again.
        gate.setOpen(true);
        ASSERT_TRUE(runUntil([&] { return settled(); }));
        EXPECT_EQ(cpuReadings - cpu, c.cpu + (c.cpu == 0));
        EXPECT_EQ(memoryReadings - memory, c.memory + (c.memory == 0));
        EXPECT_EQ(diskReadings - disk, c.disk + (c.disk == 0));
        ASSERT_TRUE(tick());
        EXPECT_EQ(gate.reads, reads + 2);
    }
}

// A reading whose next read has been out for a few intervals of the loop is no reading: the
// monitor publishes none (so no view, alert or compact strip has a figure of it) until the read
// comes back, which publishes it again. The log says so when it happens, once, and again when
// the read is back. Each source whose read may hang, one after another.
TEST_F(SlowSourceTest, AReadingNotRenewedForAFewIntervalsIsUnknownUntilItsReadIsBack) {
    using Known = bool (*)(const MetricsCoordinator&);
    struct Case {
        const char* name;
        Gate SlowSourceTest::*gate;
        const char* source;  // as the log names it
        Known known;
    };
    const Case cases[] = {
        {"/proc/stat", &SlowSourceTest::cpuGate, "CPU",
         [](const MetricsCoordinator& c) { return c.cpu().latest.value().has_value(); }},
        {"/proc/meminfo", &SlowSourceTest::memoryGate, "Memory",
         [](const MetricsCoordinator& c) {
             return c.memory().latest.value().has_value() && c.memory().shownPressure().has_value();
         }},
        {"/proc/diskstats", &SlowSourceTest::diskGate, "Disk",
         [](const MetricsCoordinator& c) {
             const auto& d = c.diskIO().latest.value();
             return d && d->bytesReadPerSecond && d->bytesWrittenPerSecond;
         }},
        {"GPU statistics", &SlowSourceTest::gpuGate, "GPU",
         [](const MetricsCoordinator& c) { return c.gpu().latest.value().has_value(); }},
        {"temperature sensors", &SlowSourceTest::smcGate, "Temperature",
         [](const MetricsCoordinator& c) {
             const auto& t = c.temperature().latest.value();
             return t && t->cpuMaxC;
         }},
        // The fans are still there, their speeds (and with them the load) unknown: never
        // "no fans".
        {"fan speeds", &SlowSourceTest::smcGate, "Fan",
         [](const MetricsCoordinator& c) {
             const auto& f = c.fan().latest.value();
             EXPECT_EQ(f.fans.size(), 2u);
             const bool speeds = std::all_of(f.fans.begin(), f.fans.end(), [](const auto& fan) {
                 return fan.currentRPM.has_value();
             });
             EXPECT_EQ(f.averageLoad().has_value(), speeds);
             return speeds && f.maxRPM().has_value();
         }},
        {"network interfaces", &SlowSourceTest::networkGate, "Network",
         [](const MetricsCoordinator& c) { return c.network().latest.value().has_value(); }},
        {"battery controller", &SlowSourceTest::batteryGate, "Battery",
         [](const MetricsCoordinator& c) { return c.battery().latest.value().has_value(); }},
    };
    const Duration interval = seconds(coordinator->preferences.value().refreshIntervalSeconds);
    const Duration staleAfter = MetricsCoordinator::kStaleIntervals * interval;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Gate& gate = this->*k.gate;
        const std::string hung =
            fmt::format("{} read has not returned for {} s or more", k.source, std::llround(toSeconds(staleAfter)));
        const std::string back = fmt::format("{} read recovered after 1 hang in ", k.source);
        // A minute on: the hang of the case before (the sensors' and the fans' share a gate) is
        // no reason to keep this one quiet.
        clock.advance(RepeatedFaultLog::kSummaryEvery);
        // The CPU usage is a difference of two reads.
        ASSERT_TRUE(tick());
        ASSERT_TRUE(tick());
        ASSERT_TRUE(runUntil([&] { return settled(); }));
        ASSERT_TRUE(k.known(*coordinator));
        v.logSink->clear();

        // The next tick asks for the read, which hangs; ticks go on while it is out.
        const TimePoint askedAt = clock.continuousNow() + 1s;
        gate.setOpen(false);
        int ticks = 0;
        while (clock.continuousNow() + 1s - askedAt < staleAfter) {
            ASSERT_TRUE(tick());
            ++ticks;
            EXPECT_TRUE(k.known(*coordinator)) << "out for less than the limit after " << ticks << " ticks";
            EXPECT_FALSE(v.logSink->contains(hung));
        }
        ASSERT_TRUE(tick());
        EXPECT_FALSE(k.known(*coordinator)) << "out for " << toSeconds(clock.continuousNow() - askedAt) << " s";
        EXPECT_EQ(ticks, MetricsCoordinator::kStaleIntervals);
        EXPECT_EQ(v.logSink->count(hung), 1u);
        ASSERT_TRUE(tick());
        EXPECT_FALSE(k.known(*coordinator));

        // The read comes back: its reading is shown again, and the next tick renews it.
        gate.setOpen(true);
        ASSERT_TRUE(runUntil([&] { return settled(); }));
        EXPECT_TRUE(k.known(*coordinator));
        ASSERT_TRUE(tick());
        EXPECT_TRUE(k.known(*coordinator));
        ASSERT_TRUE(tick());
        EXPECT_EQ(v.logSink->count(hung), 1u);
        EXPECT_EQ(v.logSink->count(back), 1u);
    }
}

// The limit follows the refresh interval the loop runs at.
TEST_F(SlowSourceTest, TheLimitForAnOldReadingFollowsTheInterval) {
    coordinator->preferences.modify([](DisplayPreferences& p) { p.refreshIntervalSeconds = 2.0; });
    coordinator->start();
    coordinator->cancelRefreshTask();
    ASSERT_TRUE(tick());
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    const TimePoint askedAt = clock.continuousNow() + 1s;
    memoryGate.setOpen(false);
    // Ticks a second apart here: the reading stands for six seconds of a read out.
    while (clock.continuousNow() + 1s - askedAt < 6s) {
        ASSERT_TRUE(tick());
        EXPECT_TRUE(coordinator->memory().latest.value().has_value());
    }
    ASSERT_TRUE(tick());
    EXPECT_FALSE(coordinator->memory().latest.value().has_value());
}

// Two reads that hang (the CPU counters of /proc/stat and an interface's byte counters, as two
// hung drivers would) hold a worker each and nothing else: the process list and the hog
// detector it feeds, and the strip's other readings keep their pace, and the workers stay
// within their spares.
TEST_F(SlowSourceTest, TwoHungReadsHoldOnlyTheirOwnSources) {
    coordinator->preferences.modify([](DisplayPreferences& p) { p.hogDetectorEnabled = true; });
    // Every process of this user counts once seen twice, five seconds apart.
    coordinator->hogDetector().configuration.set({0.0, 5.0, 1800.0});
    ASSERT_TRUE(tick());
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    const TimePoint start = clock.continuousNow();
    const int thermalReads = thermalGate.reads, cpuReads = cpuGate.reads, networkReads = networkGate.reads;
    const int memory = memoryReadings, disk = diskReadings;
    cpuGate.setOpen(false);
    networkGate.setOpen(false);

    // When the list shown was read, in seconds from the start.
    std::vector<double> listAt;
    auto noteList = [&] {
        const auto& at = coordinator->processes().lastRefresh.value();
        if (at && (listAt.empty() || listAt.back() != toSeconds(*at - start))) listAt.push_back(toSeconds(*at - start));
    };
    noteList();
    for (int i = 1; i <= 12; ++i) {
        ASSERT_TRUE(tick());
        // A pass of the list runs on a worker; the tick does not wait for it.
        ASSERT_TRUE(runUntil([&] { return quiet(); }));
        noteList();
    }
    // Every five seconds; a tick starts the pass once it stops waiting for its samples.
    const double wait = toSeconds(MetricsCoordinator::kSampleWait);
    EXPECT_EQ(listAt, (std::vector<double>{0, 5 + wait, 10 + wait}));
    EXPECT_FALSE(coordinator->hogDetector().hogs.value().empty());
    EXPECT_EQ(thermalGate.reads, thermalReads + 12);
    EXPECT_EQ(memoryReadings - memory, 11);  // none in the first tick of the hang, its job held
    EXPECT_EQ(diskReadings - disk, 11);
    EXPECT_EQ(cpuGate.reads, cpuReads + 1);
    EXPECT_EQ(networkGate.reads, networkReads + 1);
    EXPECT_TRUE(coordinator->network().isStale().value());
    EXPECT_EQ(pool.threadCount(), 4u) << "a spare for each read that hangs";
}

}  // namespace
}  // namespace vtl
