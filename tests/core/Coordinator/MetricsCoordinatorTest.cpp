/*
 * Checks how the coordinator loads and saves settings, watches for sleep and wake, announces
 * changes to its observers, and stops its loop when released. Each test builds a fresh coordinator
 * with the fixture's make() over the simulated Mac, then drives virtual time through exec. Stored
 * preferences are seeded into a CountingDefaults before construction, so every later write of the
 * settings document can be counted. Nested monitor changes reach observers through
 * objectWillChange(), whose deliveries are posted to the main executor and held to one per 50 ms.
 */
#include "core/Coordinator/MetricsCoordinatorTestSupport.h"

using namespace vtl;
using namespace std::chrono_literals;
using vtl::testing::CoordinatorTest;

// The stored values reach the memory-pressure monitor, the hog detector and the localization at
// construction. The live interval is clamped to 0.5, while the stored document keeps 0.1, which
// proves that loading wrote nothing back.
TEST_F(CoordinatorTest, LoadsStoredSettingsAndPushesThemWithoutSavingAgain) {
    DisplayPreferences stored;
    stored.autoRelieveOnPressure = true;
    stored.hogDetectorEnabled = true;
    stored.hogCPUThreshold = 0.3;
    stored.hogMinDurationSeconds = 120;
    stored.languageCode = "de";
    stored.refreshIntervalSeconds = 0.1;  // loading clamps it; a save would store 0.5
    make(stored);

    EXPECT_DOUBLE_EQ(coordinator->preferences.value().refreshIntervalSeconds, 0.5);
    EXPECT_TRUE(coordinator->memoryPressure().autoRelieveOnPressure.value());
    EXPECT_TRUE(coordinator->hogDetector().isEnabled.value());
    const auto& config = coordinator->hogDetector().configuration.value();
    EXPECT_DOUBLE_EQ(config.cpuThreshold, 0.3);
    EXPECT_DOUBLE_EQ(config.minDurationSeconds, 120);
    // windowSeconds is not set in the stored preferences, so this pins the value the detector's
    // configuration gets without it.
    EXPECT_DOUBLE_EQ(config.windowSeconds, 1800);
    EXPECT_EQ(localization.preference().value(), Localization::Language::de);

    // make() zeroes settingsSaves after seeding the store, so any count here comes from the
    // coordinator itself.
    EXPECT_EQ(defaults->settingsSaves, 0);
    auto reread = DisplayPreferences::decode(*defaults->data(std::string(DisplayPreferences::kStorageKey)));
    ASSERT_TRUE(reread);
    EXPECT_DOUBLE_EQ(reread->refreshIntervalSeconds, 0.1);
    EXPECT_EQ(coordinator->criticalMetric().value(), "cpu");
    // Construction alone sets background mode but starts no loop; start() or setPollingMode() is
    // needed for that.
    EXPECT_EQ(coordinator->pollingMode().value(), MetricsCoordinator::PollingMode::background);
    EXPECT_FALSE(coordinator->hasRefreshTask());
}

TEST_F(CoordinatorTest, SavesAndPushesEveryDistinctSettingsChange) {
    make();
    int hogPushes = 0;
    // The two sends of an unchanged value that follow push nothing here, so hogPushes counts only
    // the real threshold changes below.
    auto counter = coordinator->hogDetector().configuration.subscribe([&](const auto&) { ++hogPushes; });

    // The first write after construction counts even when it equals the loaded value.
    coordinator->preferences.send(coordinator->preferences.value());
    EXPECT_EQ(defaults->settingsSaves, 1);
    coordinator->preferences.send(coordinator->preferences.value());
    EXPECT_EQ(defaults->settingsSaves, 1);

    // Two different thresholds give two more saves (1 → 3) and exactly one push each to the hog
    // configuration.
    coordinator->preferences.modify([](DisplayPreferences& p) { p.hogCPUThreshold = 0.5; });
    coordinator->preferences.modify([](DisplayPreferences& p) { p.hogCPUThreshold = 0.15; });
    EXPECT_EQ(defaults->settingsSaves, 3);
    EXPECT_EQ(hogPushes, 2);

    // Three fields changed in a single modify are one distinct value, so they cost one save.
    coordinator->preferences.modify([](DisplayPreferences& p) {
        p.hogDetectorEnabled = true;
        p.autoRelieveOnPressure = true;
        p.languageCode = "fr";
    });
    EXPECT_EQ(defaults->settingsSaves, 4);
    EXPECT_TRUE(coordinator->hogDetector().isEnabled.value());
    EXPECT_TRUE(coordinator->memoryPressure().autoRelieveOnPressure.value());
    EXPECT_EQ(localization.preference().value(), Localization::Language::fr);
    auto saved = DisplayPreferences::decode(*defaults->data(std::string(DisplayPreferences::kStorageKey)));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, coordinator->preferences.value());
}

// The unknown code falls back to English for lookups, but it is saved exactly as given rather than
// replaced.
TEST_F(CoordinatorTest, UnknownLanguageCodeLooksUpEnglishAndStaysStored) {
    DisplayPreferences stored;
    stored.languageCode = "de";
    make(stored);
    coordinator->preferences.modify([](DisplayPreferences& p) { p.languageCode = "xx"; });
    EXPECT_EQ(localization.effective().value(), Localization::Language::en);
    auto saved = DisplayPreferences::decode(*defaults->data(std::string(DisplayPreferences::kStorageKey)));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->languageCode, "xx");
}

TEST_F(CoordinatorTest, SleepAndWakeObserversOnlyOutsideATestHost) {
    make(std::nullopt, /*testHost=*/true);
    EXPECT_EQ(workspace().observerCount(), 0u);

    make(std::nullopt, /*testHost=*/false);
    EXPECT_EQ(workspace().observerCount(), 4u);  // the coordinator's and the fan controller's fail-safes
    // The platform still owns the workspace after the coordinator is released, so this reference
    // stays valid for the check after reset().
    SimulatedWorkspace& ws = workspace();
    coordinator.reset();
    EXPECT_EQ(ws.observerCount(), 0u);
}

TEST_F(CoordinatorTest, BridgeAnnouncesNestedChangesAtMostOncePer50ms) {
    make();
    int announcements = 0;
    auto counter = coordinator->objectWillChange().sink([&](const std::monostate&) { ++announcements; });
    auto& c = *coordinator;

    // A burst from several monitors while the main thread is busy: one announcement.
    c.gpu().isAvailable.set(false);
    c.memory().pressure.set(MemoryStats::Pressure::warning);
    c.hogDetector().hogs.set({HogReport{}});
    c.processes().isLoading.set(true);
    // Nothing is announced while the setters run; the announcement is posted to the main executor
    // and only comes out of runUntilIdle().
    EXPECT_EQ(announcements, 0);
    exec.runUntilIdle();
    EXPECT_EQ(announcements, 1);

    // Changes inside the interval are held and delivered together when it ends.
    exec.advance(10ms);
    c.processes().isLoading.set(false);
    exec.runUntilIdle();
    exec.advance(10ms);
    c.gpu().isAvailable.set(true);
    exec.runUntilIdle();
    EXPECT_EQ(announcements, 1);
    exec.advance(30ms);
    EXPECT_EQ(announcements, 2);

    // A steady stream of changes every 10 ms: at most 20 announcements a second.
    announcements = 0;
    // 100 changes 10 ms apart span 1 s of virtual time. With a 50 ms throttle that is about 20
    // announcements, and the bounds allow one either way for where the window edges fall.
    for (int i = 0; i < 100; ++i) {
        c.processes().isLoading.set(i % 2 == 0);
        exec.advance(10ms);
    }
    EXPECT_GE(announcements, 19);
    EXPECT_LE(announcements, 21);

    // The coordinator's own state announces at once, without the throttle.
    announcements = 0;
    // A change to the coordinator's own preferences is announced synchronously, without waiting
    // for the executor.
    c.preferences.modify([](DisplayPreferences& p) { p.showGPU = true; });
    EXPECT_EQ(announcements, 1);
}

TEST_F(CoordinatorTest, BridgeCostsNothingWhileNobodyObserves) {
    make();
    exec.runUntilIdle();
    auto& c = *coordinator;
    // No page on screen: nested changes leave neither posted work nor a throttle timer behind.
    c.gpu().isAvailable.set(false);
    c.processes().isLoading.set(true);
    // runUntilIdle() returns the number of tasks it ran; 0 means a change with no observer posted
    // nothing.
    EXPECT_EQ(exec.runUntilIdle(), 0u);
    EXPECT_EQ(exec.pendingTimers(), 0u);

    // A page that starts observing hears of the next change, throttled as before.
    int announcements = 0;
    auto counter = c.objectWillChange().sink([&](const std::monostate&) { ++announcements; });
    c.processes().isLoading.set(false);
    exec.runUntilIdle();
    EXPECT_EQ(announcements, 1);
    // Once the only observer cancels, a later change followed by a full second yields no further
    // announcement.
    counter.cancel();
    c.processes().isLoading.set(true);
    exec.advance(1s);
    EXPECT_EQ(announcements, 1);
}

TEST_F(CoordinatorTest, ReleasingTheCoordinatorEndsTheLoop) {
    make();
    coordinator->setPollingMode(MetricsCoordinator::PollingMode::active);
    exec.runUntilIdle();
    exec.advance(3s);
    const int reads = cpuReads();
    // With the default 1 s pace, 3 s of active mode gives the immediate tick plus at least two
    // more.
    EXPECT_GE(reads, 3);

    // Cancelled before the coordinator that owns the GPU monitor is destroyed, in the same order
    // TearDown uses.
    gpuCounter.cancel();
    coordinator.reset();
    exec.advance(10s);
    EXPECT_EQ(cpuReads(), reads);
    // No pending timers means the released coordinator left no scheduled wake-up behind.
    EXPECT_EQ(exec.pendingTimers(), 0u);
}
