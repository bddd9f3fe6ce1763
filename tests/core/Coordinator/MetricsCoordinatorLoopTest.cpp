#include "core/Coordinator/MetricsCoordinatorTestSupport.h"

#include "core/MonitorTestSupport.h"
#include "platform/linux/LinuxMemoryPressureSource.h"
#include "support/DeferredWorkerPool.h"

using namespace vtl;
using namespace std::chrono_literals;
using vtl::testing::CoordinatorTest;
using Mode = MetricsCoordinator::PollingMode;

// In every mode the CPU is sampled (the CPU tile is on by default), so each tick reads the
// CPU counters once.
TEST_F(CoordinatorTest, TicksAtOnceThenEveryIntervalOfTheMode) {
    struct Case {
        Mode mode;
        double setting;
        double expectedInterval;
    };
    const Case cases[] = {
        {Mode::active, 0.1, 0.5},       {Mode::background, 0.1, 0.5},   {Mode::batterySaver, 0.1, 1.0},
        {Mode::active, 5.0, 2.0},       {Mode::batterySaver, 5.0, 4.0}, {Mode::background, 1.0, 1.0},
        {Mode::batterySaver, 1.5, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", MetricsCoordinator::modeName(c.mode), c.setting));
        DisplayPreferences prefs;
        prefs.refreshIntervalSeconds = c.setting;
        make(prefs);
        // The setting is also clamped when set after loading.
        coordinator->preferences.modify([&](DisplayPreferences& p) { p.refreshIntervalSeconds = c.setting; });
        if (c.mode == Mode::background)
            coordinator->start();
        else
            coordinator->setPollingMode(c.mode);
        exec.runUntilIdle();
        EXPECT_EQ(cpuReads(), 1) << "the first tick runs at once";

        const Duration interval = seconds(c.expectedInterval);
        exec.advance(interval - 1ms);
        EXPECT_EQ(cpuReads(), 1);
        exec.advance(1ms);
        EXPECT_EQ(cpuReads(), 2);
        exec.advance(interval * 8);
        EXPECT_EQ(cpuReads(), 10);

        EXPECT_TRUE(logSink->contains(fmt::format("MetricsCoordinator started (mode={}, interval={:f}s)",
                                                  MetricsCoordinator::modeName(c.mode), c.expectedInterval)));
        coordinator->cancelRefreshTask();
        exec.runUntilIdle();
        coordinator.reset();
    }
}

TEST_F(CoordinatorTest, ModeChangesRestartOrStopTheLoop) {
    make();
    coordinator->setPollingMode(Mode::active);
    exec.runUntilIdle();
    EXPECT_EQ(cpuReads(), 1);
    EXPECT_EQ(logSink->count("Polling mode → active"), 1u);

    // The same mode again: no log, no restart, no extra tick.
    exec.advance(1s);
    coordinator->setPollingMode(Mode::active);
    exec.runUntilIdle();
    EXPECT_EQ(cpuReads(), 2);
    EXPECT_EQ(logSink->count("Polling mode → active"), 1u);
    EXPECT_EQ(logSink->count("MetricsCoordinator started"), 1u);

    // Suspended: no task, no ticks, and start() does not bring sampling back.
    coordinator->setPollingMode(Mode::suspended);
    EXPECT_FALSE(coordinator->hasRefreshTask());
    coordinator->start();
    EXPECT_FALSE(coordinator->hasRefreshTask());
    exec.advance(10s);
    EXPECT_EQ(cpuReads(), 2);
    EXPECT_TRUE(logSink->contains("Polling mode → suspended"));

    // Leaving suspended ticks at once.
    coordinator->setPollingMode(Mode::batterySaver);
    exec.runUntilIdle();
    EXPECT_EQ(cpuReads(), 3);
    exec.advance(2s);
    EXPECT_EQ(cpuReads(), 4);
}

// A loop cancelled before its first tick ticks not at all: two starts in a row tick once.
TEST_F(CoordinatorTest, TwoStartsInARowGiveOneImmediateTick) {
    make();
    power().setOnBattery(true);
    coordinator->setPollingMode(Mode::batterySaver);  // starts the loop
    coordinator->start();                             // and the controller starts it again
    exec.runUntilIdle();
    EXPECT_EQ(cpuReads(), 1);
    // Only the second loop goes on.
    exec.advance(2s);
    EXPECT_EQ(cpuReads(), 2);
    coordinator->cancelRefreshTask();
    exec.advance(10s);
    EXPECT_EQ(cpuReads(), 2);
}

namespace {

// A coordinator over the simulated Mac whose workers run only when the test says.
struct DeferredCoordinator {
    vtl::testing::TestRuntime base;
    ManualClock& clock = base.clock;
    ManualExecutor& exec = base.exec;
    vtl::testing::DeferredWorkerPool pool;
    Runtime rt{base.exec, base.clock, pool, base.log};
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    std::unique_ptr<Platform> platform = makeSimulatedMac(rt, std::make_unique<MemoryUserDefaults>());
    vtl::testing::CountingHostStatistics* host = nullptr;
    std::unique_ptr<MetricsCoordinator> coordinator;

    DeferredCoordinator() {
        platform->isTestHost = true;
        auto counting = std::make_unique<vtl::testing::CountingHostStatistics>(std::move(platform->host));
        host = counting.get();
        platform->host = std::move(counting);
        coordinator = makeMetricsCoordinator(rt, *platform, localization);
        settle();  // the core layout, read on a worker, is back
    }
    ~DeferredCoordinator() {
        coordinator->cancelRefreshTask();
        settle();
        coordinator.reset();
        exec.runUntilIdle();
    }
    // Runs the workers and the main thread until neither has anything left.
    void settle() {
        while (pool.runAll() + exec.runUntilIdle() > 0) {}
    }
};

}  // namespace

// Ticks never overlap: a loop restarted during a tick, and a refresh the user asks for then,
// begin the next tick only once the running one has ended, and share it; the workers run only
// when the test says, so the first tick stays under way for as long as the test wants.
TEST(CoordinatorTicks, ATickAskedForDuringAnotherBeginsWhenItEndsAndIsShared) {
    DeferredCoordinator d;
    auto& coordinator = d.coordinator;
    auto& pool = d.pool;
    auto& exec = d.exec;
    ASSERT_TRUE(coordinator->cpu().engine());

    coordinator->start();
    exec.runUntilIdle();
    ASSERT_TRUE(coordinator->isTicking());
    const std::size_t firstTicksWork = pool.pending();
    ASSERT_GT(firstTicksWork, 0u);

    d.clock.advance(100ms);
    coordinator->start();
    auto asked = coordinator->refreshAll();
    exec.runUntilIdle();
    EXPECT_EQ(pool.pending(), firstTicksWork) << "no second tick began";
    EXPECT_FALSE(asked.isDone());

    // The first tick's samples come back and it ends; the next begins, once for both.
    pool.runAll();
    exec.runUntilIdle();
    EXPECT_EQ(d.host->cpuReads, 1);
    EXPECT_TRUE(coordinator->isTicking());
    EXPECT_GT(pool.pending(), 0u);
    d.settle();
    EXPECT_TRUE(asked.isDone());
    EXPECT_EQ(d.host->cpuReads, 2);

    // Only the restarted loop goes on, at its pace from its own tick.
    exec.advance(1s);
    d.settle();
    EXPECT_EQ(d.host->cpuReads, 3);
}

// The power source is read once at a time: a read that hangs holds one worker, and a question
// asked while it is out is answered by a read begun after it.
TEST(CoordinatorTicks, ThePowerSourceIsReadOnceAtATime) {
    DeferredCoordinator d;
    auto& power = dynamic_cast<SimulatedPowerState&>(*d.platform->powerState);
    std::vector<bool> answers;
    auto ask = [&] { d.coordinator->checkOnBattery([&](bool b) { answers.push_back(b); }); };
    ask();
    EXPECT_EQ(d.pool.pending(), 1u);
    d.pool.runAll();  // read, its answer not yet back
    power.setOnBattery(true);
    ask();
    ask();
    EXPECT_EQ(d.pool.pending(), 0u) << "no second read while one is out";
    d.exec.runUntilIdle();
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(d.pool.pending(), 1u) << "the later questions' read";
    d.settle();
    EXPECT_EQ(answers, (std::vector<bool>{false, true, true}));
}

TEST_F(CoordinatorTest, SleepSuspendsAndWakeReturnsToBackgroundEvenOnBattery) {
    make(std::nullopt, /*testHost=*/false);
    power().setOnBattery(true);
    std::optional<bool> onBattery;
    coordinator->checkOnBattery([&](bool b) { onBattery = b; });
    EXPECT_EQ(onBattery, std::nullopt) << "answered on the main thread";
    exec.runUntilIdle();
    EXPECT_EQ(onBattery, true);
    coordinator->setPollingMode(Mode::active);
    exec.runUntilIdle();

    workspace().postWillSleep();
    exec.runUntilIdle();
    EXPECT_EQ(coordinator->pollingMode().value(), Mode::suspended);
    const int reads = cpuReads();
    exec.advance(30s);
    EXPECT_EQ(cpuReads(), reads);

    workspace().postDidWake();
    exec.runUntilIdle();
    EXPECT_EQ(coordinator->pollingMode().value(), Mode::background);
    EXPECT_EQ(cpuReads(), reads + 1);
}

// Whichever view stores a new interval, the coordinator restarts its running loop at the new
// pace; a value that leaves the pace as it is, or a suspended loop, is left alone.
TEST_F(CoordinatorTest, AStoredIntervalChangeRestartsTheRunningLoopAtItsPace) {
    make();
    coordinator->setPollingMode(Mode::active);
    exec.runUntilIdle();
    EXPECT_EQ(cpuReads(), 1);
    exec.advance(500ms);
    coordinator->preferences.modify([](DisplayPreferences& p) { p.refreshIntervalSeconds = 2.0; });
    exec.runUntilIdle();
    EXPECT_EQ(cpuReads(), 2) << "the restarted loop ticks at once";
    exec.advance(2s - 1ms);
    EXPECT_EQ(cpuReads(), 2);
    exec.advance(1ms);
    EXPECT_EQ(cpuReads(), 3);
    exec.advance(6s);
    EXPECT_EQ(cpuReads(), 6);

    // 5 s is held at 2 s, the pace the loop has; another field changes no pace.
    coordinator->preferences.modify([](DisplayPreferences& p) { p.refreshIntervalSeconds = 5.0; });
    coordinator->preferences.modify([](DisplayPreferences& p) { p.showGPU = !p.showGPU; });
    exec.runUntilIdle();
    EXPECT_EQ(cpuReads(), 6);
    exec.advance(2s);
    EXPECT_EQ(cpuReads(), 7);

    // A suspended loop stays suspended; it comes back at the stored pace.
    coordinator->setPollingMode(Mode::suspended);
    coordinator->preferences.modify([](DisplayPreferences& p) { p.refreshIntervalSeconds = 1.0; });
    exec.advance(10s);
    EXPECT_EQ(cpuReads(), 7);
    coordinator->setPollingMode(Mode::active);
    exec.runUntilIdle();
    EXPECT_EQ(cpuReads(), 8);
    exec.advance(1s);
    EXPECT_EQ(cpuReads(), 9);
}

// On this machine's kind of kernel the pressure poll rides on the loop's ticks: every time the
// loop wakes is a tick's, and a stall still shows within the poll's two seconds.
TEST(CoordinatorLoopOnLinux, ThePressurePollWakesTheLoopOnlyWithTheTicks) {
    vtl::testing::TestRuntime v;
    vtl::monitortest::TempRoot root(std::filesystem::path(VTL_FIXTURES) / "sysroot-uniform");
    const std::string calm = "some avg10=0.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n";
    root.write("/proc/pressure/memory", calm);
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    auto platform = makeLinuxPlatform(v.rt, root.path, std::make_unique<MemoryUserDefaults>());
    platform->isTestHost = true;
    auto coordinator = makeMetricsCoordinator(v.rt, *platform, localization);
    v.exec.runUntilIdle();  // the poll's first reading, at its own pace from here
    // The ticks out of step with the poll's own timer: a poll that still woke the loop by
    // itself would show as a wake-up between two ticks.
    v.exec.advance(300ms);
    coordinator->start();  // a tick a second with the default settings, memory among its samples
    v.exec.runUntilIdle();

    // Walks the loop from one wake-up to the next for `span`, noting each.
    std::vector<TimePoint> wakeUps;
    auto walk = [&](Duration span) {
        const TimePoint end = v.clock.continuousNow() + span;
        while (auto next = v.exec.nextDeadline()) {
            if (*next > end) break;
            v.exec.advanceTo(*next);
            v.exec.runUntilIdle();
            if (wakeUps.empty() || wakeUps.back() != *next) wakeUps.push_back(*next);
        }
        v.exec.advanceTo(end);
    };
    walk(10s);
    ASSERT_EQ(wakeUps.size(), 10u);
    for (std::size_t i = 1; i < wakeUps.size(); ++i) EXPECT_EQ(wakeUps[i] - wakeUps[i - 1], 1s);

    root.write("/proc/pressure/memory",
               "some avg10=25.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n");
    wakeUps.clear();
    walk(LinuxMemoryPressureSource::kPollInterval);
    EXPECT_EQ(coordinator->memory().pressure.value(), MemoryStats::Pressure::warning);
    EXPECT_EQ(wakeUps.size(), 2u);

    coordinator->cancelRefreshTask();
    v.exec.runUntilIdle();
    coordinator.reset();
    v.exec.runUntilIdle();
}
