/*
 * Tests the fan, thermal and ANE monitors against a simulated SMC and a simulated thermal-state
 * source inside a TestRuntime, which supplies a clock the test moves by hand, an executor and a
 * log sink. Each test sets up only the keys or states it needs, builds a monitor, then advances
 * the clock and drives refresh to completion with vr.finish before comparing monitor.latest with
 * an expected value. The thermal tests also check two things about notifications: a state change
 * only takes effect when the executor runs, and one that arrives after the monitor is gone leaves
 * no trace.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Services/Sensors/ANEMonitor.h"
#include "Services/Sensors/FanMonitor.h"
#include "Services/Sensors/ThermalMonitor.h"
#include "core/MonitorTestSupport.h"
#include "platform/Platform.h"
#include "platform/sim/SimulatedSMC.h"
#include "platform/sim/SimulatedThermalStateSource.h"

namespace vtl {
namespace {

using testing::TestRuntime;

// Returns the four IEEE-754 bytes of the float, least significant first, which is how these tests
// store "flt " keys; memcpy copies the bits without reading the float through an integer type.
std::vector<std::uint8_t> flt(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16), std::uint8_t(bits >> 24)};
}

// An SMC with only the keys a test gives it.
struct FanSMC {
    // The SMC starts with no keys, so any key the monitor probes that the test did not set reads
    // as absent.
    std::shared_ptr<sim::SimulatedSMC> smc = sim::SimulatedSMC::makeEmpty();
    sim::SimulatedSMCService service{smc};
    // The fan count is a single unsigned byte, so this helper can only express counts from 0 to
    // 255.
    void fans(std::uint8_t n) { smc->setKey("FNum", "ui8 ", {n}); }
    void speed(int fan, const char* suffix, float rpm) {
        // The key is "F" plus the fan index plus a two-letter suffix, e.g. fan 0 with "Ac" gives
        // "F0Ac". The expected readings below map Ac, Tg, Mn and Mx to current, target, minimum
        // and maximum.
        smc->setKey(fmt::format("F{}{}", fan, suffix), "flt ", flt(rpm));
    }
};

// Fan 0 has every key, while fan 1 is counted but reads zero for all four keys. Only fan 0 appears
// in the result, so a counted fan that reads all zeros is dropped. Fan 0's minimum and maximum are
// stored as fpe2 and ui16 rather than float, so the monitor has to decode all three types.
TEST(FanMonitor, ReadsSpeedsAndSkipsPhantomFans) {
    TestRuntime vr;
    FanSMC s;
    s.fans(2);
    s.speed(0, "Ac", 1200.4f);
    s.speed(0, "Tg", 1300);
    s.smc->setKey("F0Mn", "fpe2", {0x0F, 0xA0});  // 1000 as fixed point
    s.smc->setKey("F0Mx", "ui16", {0x17, 0x70});  // 6000
    for (const char* suffix : {"Ac", "Tg", "Mn", "Mx"}) s.speed(1, suffix, 0);
    FanMonitor monitor(vr.rt, &s.service);
    // Before the first refresh, latest holds the shared empty reading.
    EXPECT_EQ(monitor.latest.value(), FanStats::empty(vr.clock));
    // Advancing before the refresh gives the new reading a later timestamp than the empty one.
    vr.clock.advance(seconds(3));
    vr.finish(monitor.refresh());
    FanStats expected{{FanReading{0, 1200, 1300, 1000, 6000}}, vr.clock.wallNow()};
    EXPECT_EQ(monitor.latest.value(), expected);
}

// Each case gets a fresh runtime and SMC holding one fan and no minimum key, which is why the
// minimum stays nullopt. A current speed of 12000 or below zero drops the fan. A target of 12000
// or below zero only blanks the target. 1234.5 rounds up to 1235.
TEST(FanMonitor, ValidSpeedsRoundAndStayBelow12000) {
    struct Case {
        float current, target, maximum;
        std::optional<FanReading> expected;
    };
    const Case cases[] = {
        {0, 0, 4900, FanReading{0, 0, 0, std::nullopt, 4900}},  // current 0 but a maximum: kept
        {12000, 1000, 5000, std::nullopt},                      // current out of range: fan dropped
        {2000, 12000, 5000, FanReading{0, 2000, std::nullopt, std::nullopt, 5000}},
        {1234.5f, 1000, 5000, FanReading{0, 1235, 1000, std::nullopt, 5000}},
        {1500, -0.2f, 5000, FanReading{0, 1500, std::nullopt, std::nullopt, 5000}},
        {-0.2f, 1000, 5000, std::nullopt},
    };
    for (const auto& c : cases) {
        TestRuntime vr;
        FanSMC s;
        s.fans(1);
        s.speed(0, "Ac", c.current);
        s.speed(0, "Tg", c.target);
        s.speed(0, "Mx", c.maximum);
        FanMonitor monitor(vr.rt, &s.service);
        vr.finish(monitor.refresh());
        const auto& fans = monitor.latest.value().fans;
        if (!c.expected) {
            // Streaming the current speed makes a failure name its case.
            EXPECT_TRUE(fans.empty()) << c.current;
        } else {
            ASSERT_EQ(fans.size(), 1u) << c.current;
            EXPECT_EQ(fans[0], *c.expected) << c.current;
        }
    }
}

TEST(FanMonitor, CountsAndMissingSMC) {
    TestRuntime vr;
    (void)FanStats::empty(vr.clock);  // the shared empty reading is stamped at first use
    vr.clock.advance(seconds(10));
    FanSMC s;
    s.fans(3);  // three counted fans, none of which answers
    FanMonitor monitor(vr.rt, &s.service);
    vr.finish(monitor.refresh());
    EXPECT_TRUE(monitor.latest.value().fans.empty());
    EXPECT_EQ(monitor.latest.value().timestamp, vr.clock.wallNow());
    // The fan list is just as empty, but the newer timestamp makes this reading differ from the
    // shared empty one.
    EXPECT_NE(monitor.latest.value(), FanStats::empty(vr.clock));

    s.fans(0);
    vr.finish(monitor.refresh());
    // With a count of zero the monitor republishes the shared empty reading itself, not a newly
    // stamped empty one.
    EXPECT_EQ(monitor.latest.value(), FanStats::empty(vr.clock));
    s.smc->removeKey("FNum");
    s.fans(3);
    vr.finish(monitor.refresh());
    // FNum now declares a size of one but holds no bytes. The refresh after it publishes the empty
    // reading again, so a count that cannot be read is treated like no fans.
    s.smc->setKey("FNum", "ui8 ", {}, 1);
    vr.finish(monitor.refresh());
    EXPECT_EQ(monitor.latest.value(), FanStats::empty(vr.clock));

    // Without an SMC the monitor publishes nothing at all.
    FanMonitor none(vr.rt, static_cast<SMCService*>(nullptr));
    int changes = 0;
    // Counting every published change proves that the monitor without a service never publishes,
    // not even the empty reading.
    auto sub = none.latest.changes().sink([&](const FanStats&) { ++changes; });
    vr.finish(none.refresh());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(none.hasBridge());
    // count, not contains, checks that the warning is logged exactly once.
    EXPECT_EQ(vr.logSink->count("SMC fan bridge unavailable — fan stats will stay empty"), 1u);
}

TEST(FanMonitor, FollowsTheSimulatedFansAfterATargetWrite) {
    TestRuntime vr;
    // The standard simulated SMC has two automatic fans, and its values move as the clock
    // advances.
    auto smc = sim::SimulatedSMC::makeStandard(&vr.clock);
    sim::SimulatedSMCService service(smc);
    FanMonitor monitor(vr.rt, &service);
    vr.finish(monitor.refresh());
    ASSERT_EQ(monitor.latest.value().fans.size(), 2u);
    // Automatic fans have no target, whatever their target key still holds.
    EXPECT_EQ(monitor.latest.value().fans[0], (FanReading{0, 1200, std::nullopt, 1200, 5779, true}));
    EXPECT_EQ(monitor.latest.value().fans[1], (FanReading{1, 1250, std::nullopt, 1200, 6241, true}));

    // Mode 1 with a target of 4000 takes fan 1 to 4000 RPM after thirty simulated seconds. maxRPM
    // over both fans (1200 and 4000) is then 4000.
    smc->setNumber("F1Md", 1);
    smc->setNumber("F1Tg", 4000);
    vr.clock.advance(seconds(30));
    vr.finish(monitor.refresh());
    EXPECT_EQ(monitor.latest.value().fans[1].currentRPM, 4000);
    EXPECT_EQ(monitor.latest.value().fans[1].targetRPM, 4000);
    EXPECT_EQ(monitor.latest.value().maxRPM(), 4000);

    // Only the mode changes and F1Tg still holds 4000, yet the target becomes nullopt. The target
    // shown therefore follows the mode key.
    smc->setNumber("F1Md", 0);
    vr.finish(monitor.refresh());
    EXPECT_EQ(monitor.latest.value().fans[1].targetRPM, std::nullopt);
}

TEST(ThermalMonitor, MapsTheSystemStateAndAppliesNotificationsOnTheMainThread) {
    const std::pair<int, ThermalStats::Level> levels[] = {
        {0, ThermalStats::Level::nominal},  {1, ThermalStats::Level::fair},    {2, ThermalStats::Level::serious},
        {3, ThermalStats::Level::critical}, {5, ThermalStats::Level::nominal}, {-1, ThermalStats::Level::nominal}};
    // States 0 to 3 map to nominal through critical in order. Out-of-range values, such as 5 and
    // -1, fall back to nominal.
    for (auto [value, level] : levels) EXPECT_EQ(ThermalMonitor::level(value), level) << value;

    TestRuntime vr;
    sim::SimulatedThermalStateSource source;
    source.setThermalState(1);
    // The constructor reads the source at once, so latest is fair before the executor has run.
    ThermalMonitor monitor(vr.rt, &source);
    EXPECT_EQ(monitor.latest.value().level, ThermalStats::Level::fair);
    // The initial level appears in the ready log line.
    EXPECT_TRUE(vr.logSink->contains("ThermalMonitor ready (initial=fair)"));

    // The notification may come from any thread; the value changes only once the main thread runs.
    source.setThermalState(3);
    EXPECT_EQ(monitor.latest.value().level, ThermalStats::Level::fair);
    vr.exec.runUntilIdle();
    EXPECT_EQ(monitor.latest.value().level, ThermalStats::Level::critical);
    EXPECT_TRUE(vr.logSink->contains("Thermal state → critical"));

    // A notification followed by a tick: the later reading wins.
    source.setThermalState(2);
    vr.clock.advance(seconds(1));
    vr.exec.runUntilIdle();
    source.setThermalState(0);
    vr.clock.advance(seconds(1));
    vr.finish(monitor.refresh());
    EXPECT_EQ(monitor.latest.value(), (ThermalStats{ThermalStats::Level::nominal, vr.clock.wallNow()}));
}

TEST(ThermalMonitor, ANotificationAfterReleaseIsHarmless) {
    TestRuntime vr;
    sim::SimulatedThermalStateSource source;
    {
        ThermalMonitor monitor(vr.rt, &source);
        // The monitor is destroyed while the task for state 2 is still queued. A later
        // notification for state 3 follows. Running the executor must log no change for either, so
        // neither the queued task nor the source may reach the released monitor.
        source.setThermalState(2);  // posted to the main thread, not yet run
    }
    source.setThermalState(3);
    vr.exec.runUntilIdle();
    EXPECT_FALSE(vr.logSink->contains("Thermal state →"));
}

TEST(ANEMonitor, IsFixedAndUnavailable) {
    TestRuntime vr;
    Platform p;
    // Built on a default Platform, the monitor keeps the empty reading, reports itself unavailable
    // and writes its last log record under the "ANEMonitor" category.
    ANEMonitor monitor(vr.rt, p);
    EXPECT_EQ(monitor.latest.value(), ANEReading::empty(vr.clock));
    EXPECT_FALSE(monitor.isAvailable());
    EXPECT_EQ(vr.logSink->records().back().category, "ANEMonitor");
}

}  // namespace
}  // namespace vtl
