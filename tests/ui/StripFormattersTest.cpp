// The menu-bar strip's formatters, tiles and spoken summary.
#include <gtest/gtest.h>

#include <limits>

#include "Views/MenuBarStripView.h"

namespace vtl {
namespace {

using Strip = MenuBarStripView;
// The label a tile shows when its reading is unknown; the tests below expect it for every live
// tile that has no value yet.
constexpr const char* kDash = "\u2014";

// Turns on every tile switch, lists seven ids and reports a GPU, so any tile missing from a result
// is missing because of the test's own change. "ane" has no switch and yields no tile, so six
// tiles come back.
Strip::Inputs allTiles() {
    Strip::Inputs in;
    auto& p = in.preferences;
    p.showCPU = p.showGPU = p.showThermal = p.showMemory = p.showDiskIO = p.showFan = true;
    p.menuBarOrder = {"cpu", "gpu", "thermal", "memory", "disk", "fan", "ane"};
    in.gpuAvailable = true;
    return in;
}

std::vector<std::string> ids(const std::vector<Strip::Tile>& tiles) {
    std::vector<std::string> out;
    for (const auto& t : tiles) out.push_back(t.id);
    return out;
}

std::vector<std::string> labels(const std::vector<Strip::Tile>& tiles) {
    std::vector<std::string> out;
    for (const auto& t : tiles) out.push_back(t.label.value_or("<none>"));
    return out;
}

TEST(StripTiles, FollowTheOrderAndSkipUnknownOrHiddenIds) {
    auto in = allTiles();
    // "power" and "bogus" are dropped and "ane" gives no tile either; the survivors keep the order
    // given, not the default one.
    in.preferences.menuBarOrder = {"fan", "ane", "power", "memory", "cpu", "bogus", "thermal"};
    EXPECT_EQ(ids(Strip::tiles(in)), (std::vector<std::string>{"fan", "memory", "cpu", "thermal"}));

    in.preferences.showMemory = false;
    EXPECT_EQ(ids(Strip::tiles(in)), (std::vector<std::string>{"fan", "cpu", "thermal"}));

    // The GPU tile needs a GPU even when switched on.
    in.preferences.menuBarOrder = {"gpu", "cpu"};
    // showGPU is still true, so only gpuAvailable removes the GPU tile.
    in.gpuAvailable = false;
    EXPECT_EQ(ids(Strip::tiles(in)), (std::vector<std::string>{"cpu"}));
}

TEST(StripTiles, BeforeTheFirstSampleLabelsAreDashesAndTheLevelName) {
    auto in = allTiles();
    in.thermalLevel = ThermalStats::Level::serious;
    // Only the thermal tile has text before any sample, its level name, which is also the only
    // phrase the spoken summary holds.
    EXPECT_EQ(labels(Strip::tiles(in)), (std::vector<std::string>{kDash, kDash, "Serious", kDash, kDash, kDash}));
    EXPECT_EQ(Strip::accessibilitySummary(in), "Thermal Serious");
}

TEST(StripTiles, LiveLabelsFromReadings) {
    auto in = allTiles();
    in.cpuUsage = 0.427;
    in.gpuUtilization = 0.1;
    in.cpuMaxC = 61.5;
    in.memory = Strip::Inputs::Memory{3, 4};
    in.hasDiskReading = true;
    in.diskReadPerSecond = 2.0 * 1048576;
    in.diskWritePerSecond = 0;
    in.fanMaxRPM = 2400;
    // 0.427 rounds to 43%, 61.5 °C to 62, 3 used of 4 to 75%, and 2 MiB read plus 0 written to
    // "2.0M".
    EXPECT_EQ(labels(Strip::tiles(in)), (std::vector<std::string>{"43%", "10%", "62\u00B0C", "75%", "2.0M", "2400"}));

    // Disk: the sum of both rates; either unknown is the dash, never counted as zero.
    in.diskReadPerSecond.reset();
    // Write is still 0 here, yet one unknown rate is enough for the dash.
    EXPECT_EQ(Strip::tile("disk", in)->label, kDash);
    in.diskWritePerSecond.reset();
    EXPECT_EQ(Strip::tile("disk", in)->label, kDash);
    in.diskReadPerSecond = 0;
    in.diskWritePerSecond = 512.0 * 1024;
    // 0 read plus 512 KiB written sums to "512K".
    EXPECT_EQ(Strip::tile("disk", in)->label, "512K");
    // Memory: the share is clamped, and a zero total gives 0 %.
    in.memory = Strip::Inputs::Memory{8, 4};
    // 8 used of 4 total would be 200%; the share is clamped to 100%.
    EXPECT_EQ(Strip::tile("memory", in)->label, "100%");
    in.memory = Strip::Inputs::Memory{8, 0};
    EXPECT_EQ(Strip::tile("memory", in)->label, "0%");
}

TEST(StripTiles, LiveLabelOffLeavesTheSymbolAlone) {
    auto in = allTiles();
    in.preferences.menuBarLiveCPU = false;
    in.preferences.iconCPU = "waveform.path.ecg";
    // With the live label off, the tile keeps the chosen icon and carries no label at all.
    auto t = Strip::tile("cpu", in);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->symbol, "waveform.path.ecg");
    EXPECT_FALSE(t->label);
}

TEST(StripTiles, CompactModeShowsTheCriticalMetricOnly) {
    auto in = allTiles();
    in.preferences.menuBarCompact = true;
    in.criticalMetric = "memory";
    EXPECT_EQ(ids(Strip::tiles(in)), std::vector<std::string>{"memory"});
    // An empty critical metric falls back to the CPU tile.
    in.criticalMetric = "";
    EXPECT_EQ(ids(Strip::tiles(in)), std::vector<std::string>{"cpu"});
    in.preferences.showCPU = false;
    EXPECT_TRUE(Strip::tiles(in).empty());
    // "ane" has no tile, so compact mode shows nothing, yet the summary still names it.
    in.criticalMetric = "ane";
    EXPECT_TRUE(Strip::tiles(in).empty());
    EXPECT_EQ(Strip::accessibilitySummary(in), "Compact mode active, showing ane, Thermal Nominal");
}

TEST(StripSummary, TruncatesPercentagesWhileTheLabelsRound) {
    auto in = allTiles();
    in.cpuUsage = 0.427;
    in.gpuUtilization = 0.999;
    in.cpuMaxC = 70.5;
    in.memory = Strip::Inputs::Memory{1, 3};
    // Percentages truncate (0.427 to 42, 0.999 to 99, 1 of 3 to 33) while the temperature rounds
    // (70.5 to 71); disk and fan have no readings and are not spoken.
    EXPECT_EQ(Strip::accessibilitySummary(in),
              "CPU 42 percent, GPU 99 percent, CPU temperature 71 Celsius, Memory 33 percent");
    EXPECT_EQ(Strip::tile("cpu", in)->label, "43%");
    // The GPU phrase follows the switch, not the tile's availability.
    in.preferences.showGPU = false;
    in.cpuMaxC.reset();
    in.thermalLevel = ThermalStats::Level::critical;
    in.preferences.menuBarCompact = true;
    in.criticalMetric = "cpu";
    // In compact mode the summary still speaks CPU, thermal and memory, not just the shown tile;
    // the GPU phrase is gone with its switch and the temperature with its reading.
    EXPECT_EQ(Strip::accessibilitySummary(in),
              "Compact mode active, showing cpu, CPU 42 percent, Thermal Critical, Memory 33 percent");
}

}  // namespace
}  // namespace vtl
