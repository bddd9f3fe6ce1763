/*
 * Checks what a single tick samples and publishes. That covers which sources the mode and settings
 * turn on, how work goes to the workers, how failures are logged, how often the process list is
 * read, how history series grow, trim and export, and how the critical metric is chosen. Most
 * tests cancel the loop's task and drive ticks by hand with refreshAll() and runUntilIdle(),
 * moving the clock between them. Others start the loop and let exec.advance() fire its timers.
 * Reads are observed through the fixture's counters and through each monitor's latest value.
 */
#include "core/Coordinator/MetricsCoordinatorTestSupport.h"

#include <functional>
#include <stdexcept>

#include "Services/System/HistoryCSVExporter.h"
#include "support/TestRuntime.h"

using namespace vtl;
using namespace std::chrono_literals;
using vtl::testing::CoordinatorTest;
using Mode = MetricsCoordinator::PollingMode;
using Needs = MetricsCoordinator::SamplingNeeds;

TEST_F(CoordinatorTest, NeedsFollowModeAndSettings) {
    struct Case {
        const char* name;
        Mode mode;
        std::function<void(DisplayPreferences&)> change;
        Needs expected;
    };
    auto none = [](DisplayPreferences&) {};
    // Every sampling need set at once, the expected result for active mode or compact mode.
    const Needs all{true, true, true, true, true, true};
    const Case cases[] = {
        {"quiet background", Mode::background, none, {}},
        {"active", Mode::active, none, all},
        {"compact", Mode::background, [](auto& p) { p.menuBarCompact = true; }, all},
        {"compact on battery", Mode::batterySaver, [](auto& p) { p.menuBarCompact = true; }, all},
        {"cpu tile", Mode::background, [](auto& p) { p.showCPU = true; }, {.cpu = true}},
        {"cpu live", Mode::background, [](auto& p) { p.menuBarLiveCPU = true; }, {.cpu = true}},
        {"cpu alert", Mode::batterySaver, [](auto& p) { p.alertCPUEnabled = true; }, {.cpu = true}},
        {"gpu tile", Mode::background, [](auto& p) { p.showGPU = true; }, {.gpu = true}},
        {"gpu live", Mode::background, [](auto& p) { p.menuBarLiveGPU = true; }, {.gpu = true}},
        {"gpu alert", Mode::background, [](auto& p) { p.alertGPUEnabled = true; }, {.gpu = true}},
        {"memory tile", Mode::background, [](auto& p) { p.showMemory = true; }, {.memory = true}},
        {"memory live", Mode::background, [](auto& p) { p.menuBarLiveMemory = true; }, {.memory = true}},
        {"memory alert", Mode::background, [](auto& p) { p.alertMemoryEnabled = true; }, {.memory = true}},
        {"pressure alert", Mode::background, [](auto& p) { p.alertPressureEnabled = true; }, {.memory = true}},
        {"auto relief", Mode::background, [](auto& p) { p.autoRelieveOnPressure = true; }, {.memory = true}},
        {"thermal tile", Mode::background, [](auto& p) { p.showThermal = true; }, {.temperature = true}},
        {"temp live", Mode::background, [](auto& p) { p.menuBarLiveTemp = true; }, {.temperature = true}},
        {"temp alert", Mode::background, [](auto& p) { p.alertTempEnabled = true; }, {.temperature = true}},
        {"disk tile", Mode::background, [](auto& p) { p.showDiskIO = true; }, {.disk = true}},
        {"disk live", Mode::background, [](auto& p) { p.menuBarLiveDisk = true; }, {.disk = true}},
        {"disk alert", Mode::background, [](auto& p) { p.alertDiskEnabled = true; }, {.disk = true}},
        {"fan tile", Mode::background, [](auto& p) { p.showFan = true; }, {.fan = true}},
        {"fan live", Mode::background, [](auto& p) { p.menuBarLiveFan = true; }, {.fan = true}},
        {"fan alert", Mode::background, [](auto& p) { p.alertFanEnabled = true; }, {.fan = true}},
        {"hog detector needs no sampling", Mode::background, [](auto& p) { p.hogDetectorEnabled = true; }, {}},
        {"power and ane tiles need none",
         Mode::background,
         [](auto& p) { p.showPower = p.showANE = p.menuBarLivePower = p.menuBarLiveANE = true; },
         {}},
    };
    // One coordinator serves every case. Each case swaps the preferences, sets the mode (which can
    // start the loop), cancels the task and drains, then reads samplingNeeds(). The table shows a
    // tile, a live label or an alert turns on only its own source. The pressure alert and auto
    // relief turn on memory. The hog detector and the power and ANE tiles turn on nothing.
    make(quietPreferences());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = quietPreferences();
        c.change(p);
        coordinator->preferences.set(p);
        coordinator->setPollingMode(c.mode);
        coordinator->cancelRefreshTask();
        exec.runUntilIdle();
        EXPECT_EQ(coordinator->samplingNeeds(), c.expected);
    }
}

TEST_F(CoordinatorTest, QuietBackgroundTickSamplesNothingButStillResolvesTheMetric) {
    auto prefs = quietPreferences();
    // With no readings, the first id in the priority list is chosen, so "memory" comes out even
    // though nothing was sampled.
    prefs.compactPriority = {"memory", "cpu"};
    make(prefs);
    tick();
    EXPECT_EQ(cpuReads(), 0);
    EXPECT_EQ(memoryReads(), 0);
    EXPECT_EQ(gpuSamples, 0);
    EXPECT_EQ(coordinator->criticalMetric().value(), "memory");
    // No process-list read happens either; lastProcessRefresh() stays empty.
    EXPECT_FALSE(coordinator->lastProcessRefresh());
}

TEST_F(CoordinatorTest, PressureAlertAloneSamplesMemoryEveryTick) {
    auto prefs = quietPreferences();
    prefs.alertPressureEnabled = true;
    make(prefs);
    // Three hand-driven ticks a second apart give three memory reads, while the CPU and GPU stay
    // unread.
    for (int i = 0; i < 3; ++i) {
        tick();
        clock.advance(1s);
    }
    EXPECT_EQ(memoryReads(), 3);
    EXPECT_EQ(cpuReads(), 0);
    EXPECT_EQ(gpuSamples, 0);
}

TEST_F(CoordinatorTest, ActiveTickSamplesCpuGpuAndMemoryConcurrently) {
    make(quietPreferences());
    coordinator->setPollingMode(Mode::active);
    // Cancelled before its first tick, the loop never ticks, so only the hand-driven ticks below
    // count.
    coordinator->cancelRefreshTask();
    tick();
    // A second later: the CPU has counted ticks since the first sample.
    clock.advance(1s);
    const int before = cpuReads();
    // While the tick waits for its samples, all three engines have their work already.
    auto t = coordinator->refreshAll();
    EXPECT_FALSE(t.isDone());
    // The counts rise before the executor runs: the reads are handed out when refreshAll() is
    // called, and the tick finishes only after runUntilIdle().
    EXPECT_EQ(cpuReads(), before + 1);
    EXPECT_EQ(memoryReads(), before + 1);
    exec.runUntilIdle();
    EXPECT_TRUE(t.isDone());
    EXPECT_TRUE(coordinator->cpu().latest.value());
    EXPECT_TRUE(coordinator->memory().latest.value());
    // The CPU, memory and GPU counts move in step, one per tick each.
    EXPECT_EQ(gpuSamples, before + 1);
}

// The files of the kernel's own memory never wait on a device: a tick reads the CPU usage, the
// memory and the disk counters in one worker job, so sampling memory and the disk beside the
// CPU hands no more work to the workers than the CPU alone.
TEST_F(CoordinatorTest, CPUMemoryAndDiskAreReadInOneWorkerJob) {
    // Runs each job inline as soon as it is submitted, so the job count is exact once the executor
    // is drained.
    struct CountingPool final : WorkerPool {
        void submit(std::function<void()> work) override {
            ++jobs;
            work();
        }
        int jobs = 0;
    };
    struct Case {
        const char* name;
        bool memory;
        bool disk;
    };
    const Case cases[] = {
        {"CPU alone", false, false}, {"with memory", true, false}, {"with memory and disk", true, true}};
    // Set by the first case, "CPU alone". The later cases must hand the workers exactly as many
    // jobs per tick.
    std::optional<int> cpuAloneJobs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test's runtime, with a pool that counts the jobs it is given.
        vtl::testing::TestRuntime v;
        ManualClock& vclock = v.clock;
        ManualExecutor& vexec = v.exec;
        CountingPool counting;
        Runtime vrt{vexec, vclock, counting, v.log};
        auto prefs = quietPreferences();
        prefs.showCPU = true;
        prefs.showMemory = c.memory;
        prefs.showDiskIO = c.disk;
        auto defaults = std::make_unique<MemoryUserDefaults>();
        prefs.save(*defaults);
        auto sim = makeSimulatedMac(vrt, std::move(defaults));
        sim->isTestHost = true;
        auto coordinator = makeMetricsCoordinator(vrt, *sim, localization);
        for (int i = 0; i < 2; ++i) {  // the first tick primes the counters
            vclock.advance(1s);
            const int before = counting.jobs;
            auto t = coordinator->refreshAll();
            vexec.runUntilIdle();
            ASSERT_TRUE(t.isDone());
            // The priming tick is left out of the count.
            if (i == 0) continue;
            const int jobs = counting.jobs - before;
            if (!cpuAloneJobs) cpuAloneJobs = jobs;
            EXPECT_EQ(jobs, *cpuAloneJobs);
        }
        EXPECT_TRUE(coordinator->cpu().latest.value());
        // Memory and disk publish readings only when their tile is on, which shows they were
        // really sampled in the cases that claim so.
        EXPECT_EQ(coordinator->memory().latest.value().has_value(), c.memory);
        EXPECT_EQ(coordinator->diskIO().latest.value().has_value(), c.disk);
        coordinator.reset();
        vexec.runUntilIdle();
    }
}

// A sample that fails is logged with its name; the others publish and the tick ends. One that
// fails on every tick is logged once, then counted at most once a minute, and its recovery
// once: never a line per tick.
TEST(CoordinatorFailures, AFailingSampleIsLoggedOnceThenCountedThenItsRecovery) {
    // Its first read comes from the monitor's construction and returns 0. After that every read
    // throws while fails is set.
    struct FailingThermal final : ThermalStateSource {
        int thermalState() const override {
            // reads is mutable because thermalState() is const, yet it must count every call.
            if (reads++ > 0 && fails) throw std::runtime_error("bus error");
            return 0;  // the monitor's first reading, at its construction
        }
        Cancellable observeThermalStateChange(std::function<void()>) override { return Cancellable(); }
        mutable int reads = 0;
        bool fails = true;
    };
    vtl::testing::TestRuntime v;
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    auto sim = makeSimulatedMac(v.rt, std::make_unique<MemoryUserDefaults>());
    sim->isTestHost = true;
    auto thermal = std::make_unique<FailingThermal>();
    FailingThermal& source = *thermal;
    sim->thermal = std::move(thermal);
    auto coordinator = makeMetricsCoordinator(v.rt, *sim, localization);
    auto tick = [&] {
        v.clock.advance(1s);
        auto t = coordinator->refreshAll();
        v.exec.runUntilIdle();
        ASSERT_TRUE(t.isDone());
    };
    // 150 ticks at 1 s each. The first failure is logged in full. The counted lines at 60 s and
    // 120 s each report 60 more. The remaining 29 failures stay silent until the recovery line
    // reports all 150.
    for (int i = 0; i < 150; ++i) tick();
    auto lines = [&](std::string_view start) {
        std::size_t n = 0;
        // starts_with counts lines by prefix, so the counted lines match whatever count they
        // carry.
        for (const auto& r : v.logSink->records()) n += r.message.starts_with(start);
        return n;
    };
    EXPECT_EQ(lines("Thermal state refresh failed: bus error"), 1u);
    EXPECT_EQ(lines("Thermal state refresh still failing: "), 2u);  // at one and two minutes
    EXPECT_EQ(v.logSink->count("Thermal state refresh still failing: 60 more times in the last 60 s"), 2u);
    // The failing thermal read does not stop the CPU and memory from publishing.
    EXPECT_TRUE(coordinator->cpu().latest.value());
    EXPECT_TRUE(coordinator->memory().latest.value());

    source.fails = false;
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(lines("Thermal state refresh recovered after 150 failures in 150 s"), 1u);
    source.fails = true;
    // A failure after recovery starts a new run, so its first failure is logged in full again.
    tick();
    EXPECT_EQ(lines("Thermal state refresh failed: bus error"), 2u) << "a new run of failures starts with its first";
    coordinator.reset();
    v.exec.runUntilIdle();
}

TEST_F(CoordinatorTest, ProcessListAtMostEveryFiveSeconds) {
    struct Case {
        const char* name;
        Mode mode;
        bool hogDetector;
        double interval;                        // the setting
        std::vector<double> expectedRefreshAt;  // seconds after the first tick
    };
    // Traces: a 1 s pace refreshes at 0, 5 and 10 s. A 2 s pace ticks at 0, 2, 4 and 6 s; at 4 s
    // only 4 s have passed, so the next refresh waits for 6 s, then 12 s. Without the hog
    // detector, background mode never reads the list.
    const Case cases[] = {
        {"active", Mode::active, false, 1.0, {0, 5, 10}},
        {"active with the hog detector", Mode::active, true, 2.0, {0, 6, 12}},
        {"background without the hog detector", Mode::background, false, 1.0, {}},
        {"background with the hog detector", Mode::background, true, 1.0, {0, 5, 10}},
        // A 4 s pace: the previous refresh is always 4 s old, so every second tick refreshes.
        {"battery saver with the hog detector", Mode::batterySaver, true, 2.0, {0, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto prefs = quietPreferences();
        prefs.hogDetectorEnabled = c.hogDetector;
        prefs.refreshIntervalSeconds = c.interval;
        make(prefs);
        const TimePoint start = clock.continuousNow();
        std::vector<double> refreshes;
        std::optional<TimePoint> seen;
        if (c.mode == Mode::background)
            coordinator->start();
        else
            coordinator->setPollingMode(c.mode);
        // Samples every 250 ms over 12 s and records each new value of lastProcessRefresh() as
        // seconds after start.
        for (int ms = 0; ms <= 12'000; ms += 250) {
            exec.runUntilIdle();
            if (coordinator->lastProcessRefresh() != seen) {
                seen = coordinator->lastProcessRefresh();
                refreshes.push_back(toSeconds(*seen - start));
            }
            exec.advance(250ms);
        }
        EXPECT_EQ(refreshes, c.expectedRefreshAt);
        coordinator->cancelRefreshTask();
        exec.runUntilIdle();
        coordinator.reset();
    }
}

// The list is read every 5 s of time that passed: a wall clock set back neither stalls it nor
// starts a pass at once, and one set forward starts none early.
TEST_F(CoordinatorTest, AWallClockJumpEitherWayKeepsTheProcessListEveryFiveSeconds) {
    // Each jump moves only the wall clock. The process list is paced by the continuous clock, so
    // the result must match for every sign and size of jump.
    for (const Duration jump : {Duration(-2h), Duration(-3s), Duration(3s), Duration(1h)}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(jump).count());
        make();
        coordinator->setPollingMode(Mode::active);
        coordinator->cancelRefreshTask();
        tick();
        const auto first = coordinator->lastProcessRefresh();
        ASSERT_TRUE(first);
        clock.setWall(clock.wallNow() + jump);
        for (int second = 1; second <= 4; ++second) {
            clock.advance(1s);
            tick();
            EXPECT_EQ(coordinator->lastProcessRefresh(), first) << second << " s later";
        }
        clock.advance(1s);
        tick();
        // Exactly 5 s of continuous time after the first read, whatever happened to the wall
        // clock.
        EXPECT_EQ(coordinator->lastProcessRefresh(), *first + 5s);
        coordinator.reset();
    }
}

TEST_F(CoordinatorTest, HistoriesGrowOnlyFromTicksThatBeganActive) {
    make();
    auto& memory = coordinator->memoryHistory();
    tick();
    EXPECT_TRUE(coordinator->memory().latest.value());
    EXPECT_TRUE(memory.value().empty()) << "background ticks append nothing";

    coordinator->setPollingMode(Mode::active);
    coordinator->cancelRefreshTask();
    tick();
    ASSERT_EQ(memory.value().size(), 1u);

    // Began active, finishes after the popover closed: appends. The background loop, cancelled
    // before its first tick, ticks not at all.
    clock.advance(1s);
    auto t = coordinator->refreshAll();
    coordinator->setPollingMode(Mode::background);
    coordinator->cancelRefreshTask();
    exec.runUntilIdle();
    ASSERT_TRUE(t.isDone());
    EXPECT_EQ(memory.value().size(), 2u);

    // Began in background, finishes after the popover opened: appends nothing; the active
    // loop's own first tick, which begins once that one has ended, appends one point.
    clock.advance(1s);
    auto u = coordinator->refreshAll();
    coordinator->setPollingMode(Mode::active);
    exec.runUntilIdle();
    coordinator->cancelRefreshTask();
    ASSERT_TRUE(u.isDone());
    EXPECT_EQ(memory.value().size(), 3u);
    // Memory and GPU each get a point from the active-start tick, the active tick that finished in
    // background, and the new active loop's first tick.
    EXPECT_EQ(coordinator->gpuHistory().value().size(), 3u);
    // The active loop's first tick came at the same moment as the background tick before it:
    // no CPU tick between them, so no CPU point of its own.
    for (const auto* series : {&coordinator->cpuHistory(), &coordinator->pCoreHistory(), &coordinator->eCoreHistory()})
        EXPECT_EQ(series->value().size(), 2u);
    // The neural engine reports no utilization: its series gets no points.
    EXPECT_TRUE(coordinator->aneHistory().value().empty());
}

TEST_F(CoordinatorTest, HistoryPointsCarryTheReadingsAndTrimAfterSixtyFourStalePoints) {
    make();
    auto& c = *coordinator;
    MemoryStats m;
    m.totalBytes = 1000;
    // 1250 used out of 1000 total is clamped to a fraction of 1.0, the value the first point must
    // carry.
    m.usedBytes = 1250;  // more than the total: clamped to 1
    c.memory().latest.send(m);
    DiskIOReading disk;
    disk.bytesReadPerSecond = 1048576;
    disk.bytesWrittenPerSecond = 2048;
    c.diskIO().latest.send(disk);
    CPUStats cpu;
    cpu.totalUsage = 0.25;
    cpu.pCoreUsage = 0.5;
    cpu.eCoreUsage = 0.125;
    cpu.pPerCore = {0.5};
    cpu.ePerCore = {0.125};
    c.cpu().latest.send(cpu);
    c.gpu().latest.send(GPUStats{0.75, std::nullopt, std::nullopt, {}});

    const TimePoint t0 = clock.continuousNow();
    const WallTime wall = clock.wallNow();
    auto appendAt = [&](std::chrono::seconds after) { c.appendHistory(t0 + after, wall + after); };
    c.appendHistory(t0, wall);
    ASSERT_EQ(c.memoryHistory().value().size(), 1u);
    // A point holds both the continuous time that places it and the wall time that export prints.
    EXPECT_EQ(c.memoryHistory().value()[0], (HistoryPoint{t0, wall, 1.0}));
    EXPECT_EQ(c.cpuHistory().value()[0].value, 0.25);
    EXPECT_EQ(c.pCoreHistory().value()[0].value, 0.5);
    EXPECT_EQ(c.eCoreHistory().value()[0].value, 0.125);
    EXPECT_EQ(c.gpuHistory().value()[0].value, 0.75);
    EXPECT_EQ(c.diskReadHistory().value()[0].value, 1048576);
    EXPECT_EQ(c.diskWriteHistory().value()[0].value, 2048);

    // 63 points older than an hour are kept; the 64th stale point triggers the trim.
    for (int i = 1; i < 63; ++i) appendAt(std::chrono::seconds(i));
    // Trace: points at 0..62 s are 63 points, and all become stale once the 3700 s point arrives,
    // yet they are kept. At 3701 s the stale count is still 63. At 7301 s the 3700 s point is
    // stale too, making 64, so the trim leaves only the 3701 s and 7301 s points.
    appendAt(3700s);
    EXPECT_EQ(c.memoryHistory().value().size(), 64u);
    appendAt(3701s);
    EXPECT_EQ(c.memoryHistory().value().size(), 65u);
    appendAt(7301s);
    ASSERT_EQ(c.memoryHistory().value().size(), 2u);
    // The 3701 s point is exactly an hour old at 7301 s and survives, so a point exactly an hour
    // old is not stale.
    EXPECT_EQ(c.memoryHistory().value().front().time, t0 + 3701s);
    EXPECT_EQ(c.memoryHistory().value().front().wall, wall + 3701s);
    EXPECT_EQ(c.diskWriteHistory().value().size(), 2u);
}

// The wall clock set forward an hour for 30 s and back, then back 5 minutes, between ticks:
// the histories place each point by the continuous clock, so right after each jump the last
// minute holds the last 60 ticks as they happened; the export keeps the wall clock's times, in
// the order they were read.
TEST_F(CoordinatorTest, AWallClockJumpEitherWayLeavesTheLastMinuteAsItHappened) {
    make();
    coordinator->setPollingMode(Mode::active);
    coordinator->cancelRefreshTask();
    const WallTime wall0 = clock.wallNow();
    auto tickAfterASecond = [&] {
        clock.advance(1s);
        tick();
    };
    // The CPU, memory and each tick's times over the last minute.
    auto expectLastMinuteWhole = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const auto* series : {&coordinator->cpuHistory(), &coordinator->memoryHistory()}) {
            // At 1 s spacing, the last 60 s contain 61 points, both ends included.
            const HistorySeries minute = trimmed(series->value(), 60);
            ASSERT_EQ(minute.size(), 61u);
            EXPECT_EQ(minute.back().time, clock.continuousNow());
            EXPECT_EQ(minute.back().wall, clock.wallNow());
            for (std::size_t i = 1; i < minute.size(); ++i) EXPECT_EQ(minute[i].time - minute[i - 1].time, 1s);
        }
    };
    for (int i = 0; i < 90; ++i) tickAfterASecond();
    expectLastMinuteWhole("before");
    clock.setWall(clock.wallNow() + 1h);
    tickAfterASecond();
    expectLastMinuteWhole("right after the clock went forward an hour");
    for (int i = 0; i < 29; ++i) tickAfterASecond();
    clock.setWall(clock.wallNow() - 1h);
    tickAfterASecond();
    expectLastMinuteWhole("right after it went back");
    for (int i = 0; i < 70; ++i) tickAfterASecond();
    clock.setWall(clock.wallNow() - 5min);
    tickAfterASecond();
    expectLastMinuteWhole("right after a set-back of five minutes");

    // The export: one row per tick in the order taken, each with the wall clock's time then.
    const std::string csv = coordinator->exportHistoryCSV();
    std::vector<std::string> stamps;
    // Skips the header line, then takes each row's text up to its first comma, which is the
    // timestamp.
    for (std::size_t at = csv.find('\n'); at != std::string::npos && at + 1 < csv.size(); at = csv.find('\n', at + 1))
        stamps.push_back(csv.substr(at + 1, csv.find(',', at + 1) - at - 1));
    const auto& memory = coordinator->memoryHistory().value();
    ASSERT_EQ(stamps.size(), memory.size());
    for (std::size_t i = 0; i < memory.size(); ++i)
        EXPECT_EQ(stamps[i], iso8601UTC(memory[i].wall, Iso8601::milliseconds)) << i;
    // Trace: tick i (from 0) lands at wall0 + (i + 1) s. Index 90 is the first tick after the
    // forward jump, index 120 is the first after the jump back, and index 191 is the last, taken
    // after the five-minute set-back.
    EXPECT_EQ(stamps[90], iso8601UTC(wall0 + 91s + 1h, Iso8601::milliseconds));
    EXPECT_EQ(stamps[120], iso8601UTC(wall0 + 121s, Iso8601::milliseconds));
    EXPECT_EQ(stamps.back(), iso8601UTC(wall0 + 192s - 5min, Iso8601::milliseconds));
}

TEST_F(CoordinatorTest, ATickWithoutANewCPUReadingAddsNoCPUPoint) {
    make();
    coordinator->setPollingMode(Mode::active);
    coordinator->cancelRefreshTask();
    tick();
    clock.advance(1s);
    tick();
    const auto points = coordinator->cpuHistory().value();
    ASSERT_FALSE(points.empty());
    // A second tick at once (a window that opened right after a tick): the kernel counted no
    // CPU tick in between, so the CPU series gets no point, and above all no 0 %.
    tick();
    EXPECT_EQ(coordinator->cpuHistory().value(), points);
    EXPECT_EQ(coordinator->pCoreHistory().value().size(), points.size());
    EXPECT_EQ(coordinator->eCoreHistory().value().size(), points.size());
    EXPECT_GT(coordinator->memoryHistory().value().size(), points.size()) << "other series go on";
    clock.advance(1s);
    tick();
    // Once a second passes, the CPU series gains a point again.
    EXPECT_EQ(coordinator->cpuHistory().value().size(), points.size() + 1);
}

TEST_F(CoordinatorTest, AClusterWithoutCoresGetsNoHistory) {
    make();
    auto& c = *coordinator;
    // No efficiency cores are reported, so the E series must stay empty rather than get 0 %
    // points.
    CPUStats cpu;  // a CPU with one kind of core
    cpu.totalUsage = cpu.pCoreUsage = 0.9;
    cpu.perCoreUsage = cpu.pPerCore = {0.9, 0.9};
    c.cpu().latest.send(cpu);
    c.appendHistory(clock.continuousNow(), clock.wallNow());
    EXPECT_EQ(c.pCoreHistory().value().size(), 1u);
    EXPECT_TRUE(c.eCoreHistory().value().empty());
}

TEST_F(CoordinatorTest, CriticalMetricPicksTheBusiestEnabledTile) {
    struct Case {
        const char* name;
        std::function<void(DisplayPreferences&)> prefs;
        std::function<void(MetricsCoordinator&)> readings;
        std::string expected;
    };
    auto defaults = [](DisplayPreferences&) {};
    auto cpuAt = [](double v) {
        CPUStats s;
        s.totalUsage = v;
        return s;
    };
    auto memoryAt = [](std::uint64_t used, MemoryStats::Pressure p) {
        MemoryStats m;
        m.totalBytes = 100;
        m.usedBytes = used;
        m.pressure = p;
        return m;
    };
    auto tempAt = [](double c) { return TemperatureReading{c, std::nullopt, {}}; };
    using P = MemoryStats::Pressure;
    const Case cases[] = {
        {"no readings: first of the priority list", defaults, [](auto&) {}, "thermal"},
        {"no readings, empty list", [](auto& p) { p.compactPriority.clear(); }, [](auto&) {}, "cpu"},
        {"memory with warning pressure beats cpu", defaults,
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(0.35));
             c.memory().latest.send(memoryAt(50, P::warning));
         },
         "memory"},
        {"memory score is capped at 1",
         [](auto& p) {
             // CPU at 1.0 and memory at its cap of 1 tie, so the earlier entry in the list wins.
             p.compactPriority = {"cpu", "memory"};
         },
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(1.0));
             c.memory().latest.send(memoryAt(90, P::critical));
         },
         "cpu"},
        {"95 °C scores 1", defaults,
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(0.99));
             c.temperature().latest.send(tempAt(95));
         },
         "thermal"},
        {"above 95 °C still scores only 1",
         [](auto& p) {
             // 120 °C scores the same 1 as 95 °C, so the CPU's 1.0 ties it and wins by coming
             // first in the list.
             p.compactPriority = {"cpu", "thermal"};
         },
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(1.0));
             c.temperature().latest.send(tempAt(120));
         },
         "cpu"},
        {"60 °C scores 0",
         [](auto& p) {
             p.compactPriority = {"cpu", "thermal"};
         },
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(0.01));
             c.temperature().latest.send(tempAt(60));
         },
         "cpu"},
        {"equal scores: earlier in the list wins", defaults,
         [&](MetricsCoordinator& c) {
             // 77.5 °C lies halfway between the 60 °C that scores 0 and the 95 °C that scores 1.
             // The CPU at 0.5 and memory at 50 of 100 tie with it, so thermal wins by coming first
             // in the default list.
             c.cpu().latest.send(cpuAt(0.5));
             c.memory().latest.send(memoryAt(50, P::normal));
             c.temperature().latest.send(tempAt(77.5));
         },
         "thermal"},
        {"a listed id beats one that is not listed", [](auto& p) { p.compactPriority = {"memory"}; },
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(0.5));
             c.memory().latest.send(memoryAt(50, P::normal));
         },
         "memory"},
        {"tile off: never chosen", [](auto& p) { p.showMemory = false; },
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(0.1));
             c.memory().latest.send(memoryAt(99, P::critical));
         },
         "cpu"},
        {"gpu tile on but gpu unavailable", [](auto& p) { p.showGPU = true; },
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(0.1));
             c.gpu().latest.send(GPUStats{0.99, std::nullopt, std::nullopt, {}});
             c.gpu().isAvailable.set(false);
         },
         "cpu"},
        {"gpu tile on and available", [](auto& p) { p.showGPU = true; },
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(0.1));
             c.gpu().latest.send(GPUStats{0.99, std::nullopt, std::nullopt, {}});
         },
         "gpu"},
        {"disk with a read rate only has no score", [](auto& p) { p.showDiskIO = true; },
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(0.1));
             // No write rate is given, so the disk gets no score however large the read rate.
             c.diskIO().latest.send(DiskIOReading{{}, 1e12, std::nullopt, std::nullopt, std::nullopt, {}});
         },
         "cpu"},
        {"disk at 500 MiB/s combined scores 1",
         [](auto& p) {
             p.showDiskIO = true;
             p.compactPriority = {"disk", "cpu"};
         },
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(1.0));
             // 262144000 bytes/s is 250 MiB/s each way, 500 MiB/s combined. That scores 1 and ties
             // the CPU's 1.0, and disk comes first in the list.
             c.diskIO().latest.send(DiskIOReading{{}, 262144000.0, 262144000.0, std::nullopt, std::nullopt, {}});
         },
         "disk"},
        {"fan average load", [](auto& p) { p.showFan = true; },
         [&](MetricsCoordinator& c) {
             c.cpu().latest.send(cpuAt(0.2));
             FanStats f;
             // One fan at 3000 rpm within a 1000–5000 rpm range must outscore the CPU's 0.2.
             f.fans.push_back(FanReading{});
             f.fans[0].currentRPM = 3000;
             f.fans[0].minRPM = 1000;
             f.fans[0].maxRPM = 5000;
             c.fan().latest.set(f);
         },
         "fan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayPreferences p;
        c.prefs(p);
        make(p);
        // Start from no readings at all (some monitors read once while they are built).
        coordinator->cpu().latest.set(std::nullopt);
        coordinator->gpu().latest.set(std::nullopt);
        coordinator->memory().latest.set(std::nullopt);
        coordinator->temperature().latest.set(std::nullopt);
        coordinator->diskIO().latest.set(std::nullopt);
        coordinator->fan().latest.set(FanStats{});
        c.readings(*coordinator);
        EXPECT_EQ(coordinator->resolveCriticalMetric(), c.expected);
        coordinator.reset();
    }
}

TEST_F(CoordinatorTest, TickPublishesTheCriticalMetricOnlyWhenItChanges) {
    auto prefs = quietPreferences();
    prefs.showMemory = true;
    prefs.showCPU = true;
    make(prefs);
    std::vector<std::string> published;
    auto sub = coordinator->criticalMetric().subscribe([&](const std::string& id) { published.push_back(id); });
    // The first tick primes the CPU and reads memory: memory is the only scored tile.
    tick();
    tick();
    EXPECT_EQ(coordinator->criticalMetric().value(), coordinator->resolveCriticalMetric());
    // Two ticks can publish at most twice, and no two publishes in a row may carry the same id.
    EXPECT_LE(published.size(), 2u);
    for (std::size_t i = 1; i < published.size(); ++i) EXPECT_NE(published[i], published[i - 1]);
}

TEST_F(CoordinatorTest, ExportHoldsTheLastHourOfEachSeries) {
    make();
    auto& c = *coordinator;
    CPUStats cpu;
    cpu.totalUsage = cpu.pCoreUsage = 0.5;
    cpu.perCoreUsage = cpu.pPerCore = {0.5};
    c.cpu().latest.send(cpu);
    const WallTime t0 = fromUnixSeconds(1'700'000'000.0);
    const TimePoint c0 = clock.continuousNow();
    // The first point is 3601 s older than the second, more than an hour, so only the second
    // appears in the export.
    c.appendHistory(c0, t0);
    cpu.timestamp = t0 + std::chrono::seconds(3601);
    c.cpu().latest.send(cpu);
    c.appendHistory(c0 + 3601s, t0 + std::chrono::seconds(3601));
    const std::string csv = c.exportHistoryCSV();
    EXPECT_EQ(csv, std::string(HistoryCSVExporter::kHeader) + "\n2023-11-14T23:13:21.000Z,50.000,50.000,,,,,,\n");
}
