// Threshold alerts in virtual time, against the simulated notification centre and disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Services/Localization/L10nCatalogue.h"
#include "Services/Localization/Localization.h"
#include "Services/System/AlertsService.h"
#include "platform/sim/SimulatedDiskSpace.h"
#include "platform/sim/SimulatedNotificationCenter.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

using testing::TestRuntime;
using namespace std::chrono_literals;
using Posted = SimulatedNotificationCenter::Posted;

// Every alert rule is switched off, so each test enables only the rule it checks and no other rule
// can post. Note that "all off" is a state the service reacts to: it forgets which rules fired.
DisplayPreferences allOff() {
    DisplayPreferences p;
    p.alertCPUEnabled = p.alertGPUEnabled = p.alertMemoryEnabled = p.alertPressureEnabled = p.alertTempEnabled =
        p.alertDiskEnabled = p.alertFanEnabled = false;
    return p;
}

// Usage is a fraction that the alert text shows as a rounded percent. For example, a threshold of
// 0.855 appears as "86%" and a reading of 0.9 as "90%".
CPUStats cpuAt(double total) {
    CPUStats s;
    s.totalUsage = total;
    return s;
}

// A total of 0 bytes is allowed, so the memory rule's divide-by-zero case can be built. The
// service treats that case as 0 %.
MemoryStats memoryOf(std::uint64_t used, std::uint64_t total,
                     MemoryStats::Pressure pressure = MemoryStats::Pressure::normal) {
    MemoryStats m;
    m.usedBytes = used;
    m.totalBytes = total;
    m.pressure = pressure;
    return m;
}

// Members are initialised in declaration order. `alerts` comes last because it takes the runtime,
// centre, disk and localization declared above it.
class AlertsServiceTest : public ::testing::Test {
  protected:
    // Draining the executor lets the construction-time permission request finish. The first test
    // relies on this when it asserts that `permissionGranted` is true.
    AlertsServiceTest() { vr.exec.runUntilIdle(); }  // the permission request at start

    // One tick's evaluation, then the work it handed off (the disk read) comes back.
    void evaluate(const DisplayPreferences& p, std::optional<CPUStats> cpu = {}, std::optional<MemoryStats> memory = {},
                  std::optional<TemperatureReading> temperature = {}, FanStats fan = {}) {
        // GPU stats and the fifth argument are always empty here, so only the CPU, memory,
        // temperature and fan rules can see a reading.
        alerts.evaluate(p, cpu, std::nullopt, memory, std::nullopt, temperature, fan);
        // Running until idle completes the disk query within this call. Its answer is used by the
        // next evaluation, not this one.
        vr.exec.runUntilIdle();
    }
    // Evaluates now and then every second (the last step shorter) until `duration` has passed.
    void hold(Duration duration, const DisplayPreferences& p, std::optional<CPUStats> cpu = {},
              std::optional<MemoryStats> memory = {}) {
        // For example, `hold(9900ms)` evaluates at 0 s, then nine times one second apart, then
        // once after a final 900 ms step. That makes 11 evaluations, the last at 9.9 s.
        evaluate(p, cpu, memory);
        for (Duration done{}; done < duration;) {
            // `min` is given its type explicitly because `1s` and `duration - done` have different
            // duration types.
            const Duration step = std::min<Duration>(1s, duration - done);
            vr.clock.advance(step);
            done += step;
            evaluate(p, cpu, memory);
        }
    }
    // The identifiers come back in posting order, so tests can check the sequence and the repeats.
    std::vector<std::string> identifiers() const {
        std::vector<std::string> ids;
        for (const auto& p : center.posted()) ids.push_back(p.identifier);
        return ids;
    }

    TestRuntime vr;
    SimulatedNotificationCenter center;
    sim::SimulatedDiskSpace disk;
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    AlertsService alerts{vr.rt, &center, disk, localization};
};

// A reading equal to the threshold counts. Held from 0 s, it fires at the 10.0 s evaluation and
// not at 9.9 s. The 85.5 % threshold is shown as 86 % because it rounds half away from zero.
TEST_F(AlertsServiceTest, CPUAtItsThresholdForTenSecondsNotifiesOncePerExcursion) {
    ASSERT_TRUE(alerts.permissionGranted.value());
    DisplayPreferences p = allOff();
    p.alertCPUEnabled = true;
    p.alertCPUThreshold = 0.855;
    hold(9900ms, p, cpuAt(0.855));
    EXPECT_TRUE(center.posted().empty()) << "9.9 s is not long enough";
    vr.clock.advance(100ms);
    evaluate(p, cpuAt(0.9));
    ASSERT_EQ(center.posted(),
              (std::vector<Posted>{{"vantorel.alert.cpu", "CPU usage high", "CPU at 90% (threshold: 86%)"}}));
    EXPECT_TRUE(vr.logSink->contains("Alert fired: cpu"));
    // A further minute above the threshold stays the same excursion, so nothing more is posted.
    hold(60s, p, cpuAt(1.0));
    EXPECT_EQ(center.posted().size(), 1u) << "still the same excursion";

    // Above for 5 s, below for one tick, above again: the 10 s start over.
    evaluate(p, cpuAt(0.1));
    // The hold starts at the first reading above the threshold. After the reset below, 9 s is one
    // short and the tick 1 s later reaches 10 s.
    hold(5s, p, cpuAt(0.95));
    evaluate(p, cpuAt(0.1));
    hold(9s, p, cpuAt(0.95));
    EXPECT_EQ(center.posted().size(), 1u);
    vr.clock.advance(1s);
    evaluate(p, cpuAt(0.95));
    EXPECT_EQ(center.posted().size(), 2u);
}

// The CPU rule is on for 3 s, then off for 60 s while another rule keeps the service "not all
// off". When it is switched back on, the start date from 63 s earlier is already past the 10 s
// hold, so it posts on the first tick.
TEST_F(AlertsServiceTest, SwitchedOffKeepsTheStartDateSoSwitchingOnFiresAtOnce) {
    DisplayPreferences on = allOff();
    on.alertCPUEnabled = true;
    hold(3s, on, cpuAt(0.95));
    DisplayPreferences off = on;
    off.alertCPUEnabled = false;
    off.alertGPUEnabled = true;  // not all off: the CPU rule itself forgets only that it fired
    hold(60s, off, cpuAt(0.95));
    evaluate(on, cpuAt(0.95));
    EXPECT_EQ(identifiers(), std::vector<std::string>{"vantorel.alert.cpu"});

    // Everything off empties what fired; the start dates stay.
    evaluate(allOff(), cpuAt(0.95));
    evaluate(on, cpuAt(0.95));
    EXPECT_EQ(identifiers(), (std::vector<std::string>{"vantorel.alert.cpu", "vantorel.alert.cpu"}));
}

TEST_F(AlertsServiceTest, MemoryAndPressure) {
    DisplayPreferences p = allOff();
    p.alertMemoryEnabled = true;
    p.alertMemoryThreshold = 0.01;
    // Used 5 of total 0 is read as 0 %, which is below even a 1 % threshold, so a whole minute
    // posts nothing.
    hold(60s, p, std::nullopt, memoryOf(5, 0));
    EXPECT_TRUE(center.posted().empty()) << "a total of 0 bytes is 0 %";

    p = allOff();
    p.alertPressureEnabled = true;
    // Critical pressure needs 30 s: 29 s posts nothing and the tick at 30 s posts.
    hold(29s, p, std::nullopt, memoryOf(1, 2, MemoryStats::Pressure::critical));
    EXPECT_TRUE(center.posted().empty());
    vr.clock.advance(1s);
    evaluate(p, std::nullopt, memoryOf(1, 2, MemoryStats::Pressure::critical));
    ASSERT_EQ(center.posted().size(), 1u);
    EXPECT_EQ(center.posted()[0].identifier, "vantorel.alert.pressure");
    EXPECT_EQ(center.posted()[0].body,
              "The system has been reporting critical memory pressure for a while. Quit large apps or free up some "
              "memory.");
    // Back to warning: idle at once, so the next critical phase waits its 30 s again.
    evaluate(p, std::nullopt, memoryOf(1, 2, MemoryStats::Pressure::warning));
    hold(29s, p, std::nullopt, memoryOf(1, 2, MemoryStats::Pressure::critical));
    EXPECT_EQ(center.posted().size(), 1u);
}

// A default `TemperatureReading` has no hottest-sensor value. The 91.5 °C reading is shown rounded
// as 92 °C.
TEST_F(AlertsServiceTest, ATemperatureWithoutTheHottestSensorChangesNothing) {
    DisplayPreferences p = allOff();
    p.alertTempEnabled = true;
    p.alertTempCelsius = 80;
    TemperatureReading hot;
    hot.cpuMaxC = 91.5;
    TemperatureReading blind;
    evaluate(p, {}, {}, hot);
    vr.clock.advance(6s);
    // Because the gap neither ends nor restarts the run, the hot reading at 10 s completes the
    // hold begun at 0 s.
    evaluate(p, {}, {}, blind);  // neither clears nor restarts the pending 10 s
    vr.clock.advance(4s);
    evaluate(p, {}, {}, hot);
    ASSERT_EQ(center.posted().size(), 1u);
    EXPECT_EQ(center.posted()[0].body, "Hottest sensor at 92 °C (threshold: 80 °C)");
}

// Each disk answer arrives one tick after it is asked for, so the first known reading counts from
// 1 s. Thirty seconds of it is reached at 31 s, not at the end of `hold(30s)`. The 85 % threshold
// in the text is the default.
TEST_F(AlertsServiceTest, TheFullerOfSystemAndHomeDiskHeldForThirtySeconds) {
    DisplayPreferences p = allOff();
    p.alertDiskEnabled = true;
    disk.setUsedFraction(0.9);
    hold(30s, p);
    EXPECT_TRUE(center.posted().empty()) << "the first tick only asks the disk";
    vr.clock.advance(1s);
    evaluate(p);
    ASSERT_EQ(center.posted().size(), 1u);
    EXPECT_EQ(center.posted()[0].identifier, "vantorel.alert.disk");
    EXPECT_EQ(center.posted()[0].title, "Disk almost full");
    EXPECT_EQ(center.posted()[0].body, "Disk at 90% used (threshold: 85%)");

    // Space freed: idle again. A disk that cannot be asked is like a missing reading.
    disk.setUsedFraction(0.5);
    // A reading below the threshold ends the excursion. The following 40 s of unknown readings
    // start nothing, and the 0.95 run posts again after 31 s.
    hold(2s, p);
    disk.setUsedFraction(std::nullopt);
    hold(40s, p);
    EXPECT_EQ(center.posted().size(), 1u);
    disk.setUsedFraction(0.95);
    hold(31s, p);
    EXPECT_EQ(center.posted().size(), 2u);
}

// Only the fastest fan is compared. 4500 equals the threshold, and equality counts, so evaluations
// at 0 through 10 s post once at 10 s.
TEST_F(AlertsServiceTest, TheFastestFanHeldForTenSeconds) {
    DisplayPreferences p = allOff();
    p.alertFanEnabled = true;
    p.alertFanRPM = 4500;
    FanStats fans{{{0, 3000, {}, {}, {}}, {1, 4500, {}, {}, {}}}, {}};
    for (int s = 0; s <= 10; ++s) {
        evaluate(p, {}, {}, {}, fans);
        if (s < 10) vr.clock.advance(1s);
    }
    ASSERT_EQ(center.posted().size(), 1u);
    EXPECT_EQ(center.posted()[0].identifier, "vantorel.alert.fan");
    EXPECT_EQ(center.posted()[0].body, "Fan at 4500 RPM (threshold: 4500 RPM)");
    // Default `FanStats` lists no fans, which gives no reading rather than a low one.
    hold(20s, p);  // no fans: no reading
    EXPECT_EQ(center.posted().size(), 1u);
}

// The reading of each rule at its maximum the whole time, but missing 2 s of every 4 (a read
// that fails or is late), then gone for 28 s: one excursion, one notification. Switching the
// rule off for one tick ends the excursion; the next one notifies again.
TEST(AlertsWithMissingReadings, AReadingThatGoesMissingNeitherEndsNorRestartsAnExcursion) {
    // `enabled` points at the rule's own switch in the preferences, and `hold` is how long that
    // rule needs its reading. Temperature is left out because no temperature reading is ever
    // given.
    struct Case {
        const char* identifier;
        bool DisplayPreferences::*enabled;
        Duration hold;
    } const cases[] = {
        {"vantorel.alert.cpu", &DisplayPreferences::alertCPUEnabled, 10s},
        {"vantorel.alert.gpu", &DisplayPreferences::alertGPUEnabled, 10s},
        {"vantorel.alert.memory", &DisplayPreferences::alertMemoryEnabled, 30s},
        {"vantorel.alert.pressure", &DisplayPreferences::alertPressureEnabled, 30s},
        {"vantorel.alert.disk", &DisplayPreferences::alertDiskEnabled, 30s},
        {"vantorel.alert.fan", &DisplayPreferences::alertFanEnabled, 10s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        // Each case gets a fresh runtime, centre and service, so no excursion or fired mark
        // carries over between rules.
        TestRuntime vr;
        SimulatedNotificationCenter center;
        sim::SimulatedDiskSpace disk;
        Localization localization{[] { return std::vector<std::string>{"en"}; }};
        AlertsService alerts{vr.rt, &center, disk, localization};
        vr.exec.runUntilIdle();
        DisplayPreferences on = allOff();
        on.*c.enabled = true;
        DisplayPreferences off = allOff();
        off.alertTempEnabled = true;  // not all off: only this rule is switched off

        // One tick of one second; the disk answers the tick after it was asked, as it does.
        auto tick = [&](const DisplayPreferences& p, bool known) {
            std::optional<CPUStats> cpu;
            std::optional<GPUStats> gpu;
            std::optional<MemoryStats> memory;
            FanStats fan;
            if (known) {
                cpu = cpuAt(1.0);
                gpu = GPUStats{1.0, {}, {}, {}};
                memory = memoryOf(8, 8, MemoryStats::Pressure::critical);
                fan = FanStats{{{0, 6000, {}, {}, {}}}, {}};
            }
            // The disk is set before evaluating, but its answer is used on the following tick.
            disk.setUsedFraction(known ? std::optional(1.0) : std::nullopt);
            alerts.evaluate(p, cpu, gpu, memory, std::nullopt, std::nullopt, fan);
            vr.exec.runUntilIdle();
            vr.clock.advance(1s);
        };
        // Only posts of the rule under test are counted.
        auto count = [&] {
            return std::count_if(center.posted().begin(), center.posted().end(),
                                 [&](const Posted& posted) { return posted.identifier == c.identifier; });
        };

        // `s % 4 < 2` gives known readings at 0–1 s, missing ones at 2–3 s, and so on. The run is
        // counted from the first known reading, so it fires once within the minute.
        for (int s = 0; s < 60; ++s) tick(on, s % 4 < 2);
        EXPECT_EQ(count(), 1) << "flapping for a minute";
        for (int s = 0; s < 28; ++s) tick(on, false);
        // The 28 s gap did not end the excursion, so 40 s of known readings post nothing new.
        for (int s = 0; s < 40; ++s) tick(on, true);
        EXPECT_EQ(count(), 1) << "back after 28 s without a reading";

        // One tick with this rule off ends its excursion, while the temperature switch keeps the
        // service from being "all off".
        tick(off, true);
        // Returns the tick on which the second notification appeared, or 0 if none appeared within
        // 40 ticks.
        const auto ticksToNotify = [&] {
            for (int s = 1; s <= 40; ++s) {
                tick(on, true);
                if (count() == 2) return s;
            }
            return 0;
        }();
        EXPECT_GT(ticksToNotify, 0) << "switched off and on: a new excursion";
        // The run starts with the first tick switched on, and the disk answers a tick late, so the
        // bound is the hold plus two ticks.
        EXPECT_LE(ticksToNotify, toSeconds(c.hold) + 2);
        // Every reading is at its maximum, yet only this rule is enabled, so it alone may post.
        EXPECT_EQ(center.posted().size(), std::size_t(count())) << "no other rule notified";
    }
}

// Over 59 s only the construction-time request is made. The refusal is logged once, not on every
// evaluation.
TEST_F(AlertsServiceTest, PermissionRefusedIsAskedAgainAtMostOnceAMinute) {
    SimulatedNotificationCenter refusing;
    refusing.setGrant(false);
    AlertsService denied{vr.rt, &refusing, disk, localization};
    vr.exec.runUntilIdle();
    EXPECT_FALSE(denied.permissionGranted.value());
    DisplayPreferences p = allOff();
    p.alertCPUEnabled = true;
    for (int s = 0; s < 59; ++s) {
        denied.evaluate(p, cpuAt(1.0), {}, {}, {}, {}, {});
        vr.clock.advance(1s);
    }
    EXPECT_EQ(refusing.authorizationRequests(), 1);
    EXPECT_TRUE(refusing.posted().empty());
    EXPECT_EQ(vr.logSink->count("User denied notification permission — alerts disabled"), 1u);

    // The desktop's server came up meanwhile.
    refusing.setGrant(true);
    // At 60 s the request is made again. The expectations read the result right after `evaluate`
    // without running the executor.
    vr.clock.advance(1s);
    denied.evaluate(p, cpuAt(1.0), {}, {}, {}, {}, {});
    EXPECT_EQ(refusing.authorizationRequests(), 2);
    EXPECT_TRUE(denied.permissionGranted.value());
    // Evaluations run from 60 s to 70 s and the post comes at 70 s. Had the 59 s of full CPU
    // before the grant counted, it would have posted at once.
    for (int s = 0; s <= 10; ++s) {
        denied.evaluate(p, cpuAt(1.0), {}, {}, {}, {}, {});
        vr.clock.advance(1s);
    }
    EXPECT_EQ(refusing.posted().size(), 1u) << "the excursion starts when alerts became possible";

    // No centre (a test host): nothing is asked or sent, ever.
    AlertsService none{vr.rt, nullptr, disk, localization};
    vr.exec.runUntilIdle();
    vr.clock.advance(120s);
    none.evaluate(p, cpuAt(1.0), {}, {}, {}, {}, {});
    EXPECT_FALSE(none.permissionGranted.value());
}

// Asked every minute, the answer is said once, as what it was: the user's refusal, or no
// notification service to ask.
TEST_F(AlertsServiceTest, ARefusalIsSaidOnceAsWhatHappened) {
    struct Case {
        std::optional<std::string> unavailable;
        const char* said;
        const char* neverSaid;
    } const cases[] = {
        {std::nullopt, "User denied notification permission — alerts disabled", "unavailable"},
        {"no notification server: org.freedesktop.DBus.Error.ServiceUnknown",
         "Notifications unavailable (no notification server: org.freedesktop.DBus.Error.ServiceUnknown) — alerts "
         "disabled",
         "denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        TestRuntime rt;
        SimulatedNotificationCenter refusing;
        refusing.setGrant(false);
        refusing.setUnavailable(c.unavailable);
        AlertsService refused{rt.rt, &refusing, disk, localization};
        rt.exec.runUntilIdle();
        DisplayPreferences p = allOff();
        p.alertCPUEnabled = true;
        for (int minute = 0; minute < 3; ++minute) {
            // There is one request at construction plus one per retry interval, so three intervals
            // make four requests. The log message still appears only once.
            rt.clock.advance(AlertsService::kPermissionRetryInterval);
            refused.evaluate(p, cpuAt(1.0), {}, {}, {}, {}, {});
        }
        EXPECT_EQ(refusing.authorizationRequests(), 4);
        EXPECT_EQ(rt.logSink->count(c.said), 1u);
        EXPECT_FALSE(rt.logSink->contains(c.neverSaid));
    }
}

// The simulated centre lists the attempt even though it failed. Twenty seconds of high CPU after
// the failure posts no second attempt.
TEST_F(AlertsServiceTest, AFailedPostIsLoggedAndNotRepeated) {
    center.setPostError("server went away");
    DisplayPreferences p = allOff();
    p.alertCPUEnabled = true;
    hold(20s, p, cpuAt(1.0));
    EXPECT_EQ(center.posted().size(), 1u);
    EXPECT_TRUE(vr.logSink->contains("Notification add failed: server went away"));
}

// Only the exact tokens `{value}` and `{threshold}` are replaced. Printf-style markers, other
// braces and an unclosed token are left as they are. `{{value}}` becomes `{97}` because only the
// inner token matches.
TEST(AlertTexts, PlaceholdersAreReplacedAsTheyStand) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"CPU at {value}% (threshold: {threshold}%)", "CPU at 97% (threshold: 90%)"},
        {"%d %s %@ %1$s 100%% {0} {} {{value}} {value}{value}", "%d %s %@ %1$s 100%% {0} {} {97} 9797"},
        {"{threshold} < {value", "90 < {value"},
        {"Disk %{value} dolu (eşik: %{threshold})", "Disk %97 dolu (eşik: %90)"},
    };
    for (const auto& c : cases) EXPECT_EQ(AlertsService::fillPlaceholders(c.text, "97", "90"), c.expected);

    // Values round half away from zero, as shown by 85.5 giving 86 and -0.5 giving -1. Large
    // values come out as full digits without an exponent, and infinity as "∞".
    EXPECT_EQ(AlertsService::roundedText(85.5), "86");
    EXPECT_EQ(AlertsService::roundedText(-0.5), "-1");
    EXPECT_EQ(AlertsService::roundedText(41.4), "41");
    EXPECT_EQ(AlertsService::roundedText(1e20), "100000000000000000000");
    EXPECT_EQ(AlertsService::roundedText(INFINITY), "∞");
}

TEST(AlertTexts, ATranslationWithPercentSignsAndBracesReachesTheNotificationAsWritten) {
    using namespace L10n;
    static constexpr CatalogueEntry kTexts[] = {
        {Key::alert_cpu_title, "100% {CPU}"},
        {Key::alert_cpu_body, "%s%d {value}%% of {threshold}{ {%n}"},
    };
    // Only the English slot is filled, and the preferred-language list asks for English, so this
    // catalogue supplies the texts.
    static constexpr LanguageCatalogue kLanguage{"en", kTexts, {}};
    Localization::Catalogues catalogues{};
    catalogues[std::size_t(Localization::Language::en)] = &kLanguage;
    Localization custom([] { return std::vector<std::string>{"en"}; }, catalogues);

    TestRuntime vr;
    SimulatedNotificationCenter center;
    sim::SimulatedDiskSpace disk;
    AlertsService alerts{vr.rt, &center, disk, custom};
    vr.exec.runUntilIdle();
    DisplayPreferences p = allOff();
    p.alertCPUEnabled = true;
    // At 50 % CPU the default threshold is not reached, so these 11 s post nothing.
    for (int s = 0; s <= 10; ++s) {
        alerts.evaluate(p, cpuAt(0.5), {}, {}, {}, {}, {});
        vr.clock.advance(1s);
    }
    // Lowering the threshold to 50 % makes the same reading count, because equality counts. The
    // post comes 10 s later.
    p.alertCPUThreshold = 0.5;
    for (int s = 0; s <= 10; ++s) {
        alerts.evaluate(p, cpuAt(0.5), {}, {}, {}, {}, {});
        vr.clock.advance(1s);
    }
    ASSERT_EQ(center.posted().size(), 1u);
    EXPECT_EQ(center.posted()[0].title, "100% {CPU}");
    // `%s`, `%d`, `%%`, `%n` and the stray braces reach the body unchanged. Only `{value}` and
    // `{threshold}` are replaced.
    EXPECT_EQ(center.posted()[0].body, "%s%d 50%% of 50{ {%n}");
}

}  // namespace
}  // namespace vtl
