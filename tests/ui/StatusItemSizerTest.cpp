// The status item's width: recomputed when the strip's texts or the settings change, at most
// once per 80 ms, and never while the popover is open. Virtual time over the simulated Mac.
#include <gtest/gtest.h>

#include "Controllers/StatusItemSizer.h"
#include "UiTestSupport.h"
#include "Views/MenuBarStripView.h"

namespace vtl {
namespace {

using namespace std::chrono_literals;

class StatusItemSizerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        coordinator = makeMetricsCoordinator(env.rt, *env.platform, env.localization);
        StatusItemSizer::Host host;
        host.hasStrip = [this] { return hasStrip; };
        host.contentWidth = [this] {
            ++measurements;
            return MenuBarStripView::contentWidth(MenuBarStripView::inputsFrom(*coordinator));
        };
        host.popoverShown = [this] { return popoverShown; };
        host.apply = [this](double w) { applied.push_back(w); };
        sizer = std::make_unique<StatusItemSizer>(*coordinator, env.exec, std::move(host), &env.clock);
    }
    void TearDown() override {
        sizer.reset();
        coordinator.reset();
        env.exec.runUntilIdle();
    }
    void setCPU(double usage) {
        CPUStats s;
        s.totalUsage = usage;
        coordinator->cpu().latest.set(s);
    }

    testing::VirtualRuntime env;
    std::unique_ptr<MetricsCoordinator> coordinator;
    std::unique_ptr<StatusItemSizer> sizer;
    bool hasStrip = true;
    bool popoverShown = false;
    int measurements = 0;
    std::vector<double> applied;
};

TEST_F(StatusItemSizerTest, InstallingResizesOnceAndEqualTextsDoNotResize) {
    sizer->observeStripSizeSignals();
    ASSERT_EQ(applied.size(), 1u);  // the current values of all seven streams, throttled to one
    env.exec.advance(100ms);
    const auto afterInstall = applied.size();
    EXPECT_LE(afterInstall, 2u);

    setCPU(0.421);
    env.exec.advance(100ms);
    const auto afterFirst = applied.size();
    EXPECT_EQ(afterFirst, afterInstall + 1);
    setCPU(0.424);  // still "42%"
    env.exec.advance(100ms);
    EXPECT_EQ(applied.size(), afterFirst);
}

TEST_F(StatusItemSizerTest, ABurstOfChangesGivesAtMostOneResizePer80ms) {
    sizer->observeStripSizeSignals();
    env.exec.advance(1s);
    const auto base = applied.size();
    for (int i = 0; i < 10; ++i) {
        setCPU(0.10 + 0.01 * i);
        env.exec.advance(10ms);
    }
    // 100 ms of changes: the first at once, then at most one per 80-ms interval.
    env.exec.advance(200ms);
    EXPECT_GE(applied.size(), base + 2);
    EXPECT_LE(applied.size(), base + 3);
}

// The disk's throughput moves on every tick; with its tile off (the default) it must not hold
// a resize for the end of the interval.
TEST_F(StatusItemSizerTest, ALabelTheStripDoesNotShowCausesNoResize) {
    ASSERT_FALSE(coordinator->preferences.value().showDiskIO);
    sizer->observeStripSizeSignals();
    env.exec.advance(1s);
    const auto base = applied.size();
    auto throughput = [&](double bytes) {
        DiskIOReading d;
        d.bytesReadPerSecond = bytes;
        coordinator->diskIO().latest.set(d);
    };
    setCPU(0.31);
    throughput(12.0 * 1024);
    env.exec.advance(100ms);
    EXPECT_EQ(applied.size(), base + 1) << "the CPU's new text only";

    auto prefs = coordinator->preferences.value();
    prefs.showDiskIO = true;
    coordinator->preferences.set(prefs);
    env.exec.advance(100ms);
    const auto shown = applied.size();
    throughput(300.0 * 1024);
    env.exec.advance(100ms);
    EXPECT_EQ(applied.size(), shown + 1) << "shown, its new text resizes";
}

TEST_F(StatusItemSizerTest, AWidthComputedWhileThePopoverIsOpenWaitsForItToClose) {
    sizer->observeStripSizeSignals();
    env.exec.advance(1s);
    const auto base = applied.size();
    popoverShown = true;
    setCPU(0.09);
    env.exec.advance(100ms);
    setCPU(0.10);  // "9%" to "10%": a new text, but the item keeps its width while open
    env.exec.advance(100ms);
    EXPECT_EQ(applied.size(), base);
    ASSERT_TRUE(sizer->deferredStripWidth());

    popoverShown = false;
    const int measuredBefore = measurements;
    sizer->popoverDidClose();
    ASSERT_EQ(applied.size(), base + 1);
    EXPECT_GT(measurements, measuredBefore) << "the owed width is measured afresh";
    EXPECT_FALSE(sizer->deferredStripWidth());
    // Closing with nothing owed does not resize.
    sizer->popoverDidClose();
    EXPECT_EQ(applied.size(), base + 1);
}

TEST_F(StatusItemSizerTest, SettingsChangesResizeToTheNewContent) {
    sizer->observeStripSizeSignals();
    env.exec.advance(1s);
    auto prefs = coordinator->preferences.value();
    prefs.menuBarOrder = {};
    coordinator->preferences.set(prefs);
    env.exec.advance(100ms);
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back(), 24);  // nothing to show: the minimum width
}

TEST_F(StatusItemSizerTest, WithoutAStripNothingIsSized) {
    hasStrip = false;
    sizer->recalculateStripSize();
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(measurements, 0);
}

// The sizer counts a label as the strip shows it, by the strip's own rule.
TEST_F(StatusItemSizerTest, ItCountsTheLabelsAsTheStripShowsThem) {
    auto prefs = coordinator->preferences.value();
    prefs.showThermal = prefs.menuBarLiveTemp = true;
    prefs.menuBarOrder = {"cpu", "thermal", "memory"};
    coordinator->preferences.set(prefs);
    sizer->observeStripSizeSignals();
    env.exec.advance(1s);

    // Without a temperature the thermal label names the level: a new level is a new text.
    coordinator->thermal().latest.set(ThermalStats{ThermalStats::Level::serious, {}});
    coordinator->temperature().latest.set(TemperatureReading{std::nullopt, std::nullopt, env.clock.wallNow()});
    env.exec.advance(100ms);
    auto base = applied.size();
    coordinator->thermal().latest.set(ThermalStats{ThermalStats::Level::critical, {}});
    coordinator->temperature().latest.set(TemperatureReading{std::nullopt, std::nullopt, env.clock.wallNow()});
    env.exec.advance(100ms);
    EXPECT_EQ(applied.size(), base + 1) << "\"Serious\" to \"Critical\"";

    // The compact strip shows one tile: another tile's new text changes nothing.
    prefs.menuBarCompact = true;
    coordinator->preferences.set(prefs);
    env.exec.advance(100ms);
    ASSERT_EQ(coordinator->criticalMetric().value(), "cpu");
    MemoryStats m;
    m.totalBytes = 100;
    m.usedBytes = 37;
    coordinator->memory().latest.set(m);  // its label is looked at again with its next reading
    setCPU(0.5);
    env.exec.advance(100ms);
    base = applied.size();
    m.usedBytes = 52;
    coordinator->memory().latest.set(m);
    env.exec.advance(100ms);
    EXPECT_EQ(applied.size(), base) << "memory is not the compact strip's tile";
    setCPU(0.77);
    env.exec.advance(100ms);
    EXPECT_EQ(applied.size(), base + 1);
}

}  // namespace
}  // namespace vtl
