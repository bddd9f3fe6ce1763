// Fans driven by their pwm duty, on hwmon trees laid out as the drivers do (nct6775, it87,
// thinkpad_acpi, dell-smm-hwmon, amdgpu), with a model of the fans behind them, in virtual time:
// the helper measures a fan once, holds a target by a loop on the duty (a fan with levels on the
// nearest level), gives up a fan that does not follow, stands still or leaves another fan of its
// chip standing, and hands every fan back to the exact mode it had. Then the real helper over
// every shape of fan, each way it can end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include <fmt/ranges.h>

#include "FanHelperTestSupport.h"
#include "FanModel.h"
#include "fanhelper/FanHelperService.h"
#include "platform/SMCFanKeys.h"
#include "platform/SysctlProvider.h"
#include "platform/linux/LinuxHwmonSMCService.h"
#include "shared/FanGiveUp.h"
#include "support/TestRuntime.h"

using namespace vtl;
using namespace vtl::test;
using namespace std::chrono_literals;

namespace {

struct Driver {
    const char* name;
    const char* fixture;
    const char* hwmon;
    std::vector<ModelFan> fans;
    int fan;                 // the SMC index of the fan under test
    int fanNumber;           // its fanN
    std::string automatic;   // pwmN_enable as the chip had it ("" when write-only)
    std::string restoredAs;  // what handing it back writes
    bool chipLimits = false; // the chip gives the fan's speed limits itself
    std::vector<int> pwms = {1};  // every pwmN with a pwmN_enable
};

std::vector<Driver> drivers() {
    return {
        {"nct6775",
         "sysroot-hwmon-nct6775",
         "hwmon3",
         {{1, 1, 300, 1500, 40, 102}, {2, 2, 200, 1200, 50, 90}, {3, 4, 250, 1400, 45, 95}, {4, 3, 250, 1300, 45, 85}},
         0,
         1,
         "5",
         "5",
         false,
         {1, 2, 3, 4, 5, 6, 7}},
        {"it87",
         "sysroot-hwmon-it87",
         "hwmon2",
         {{1, 1, 400, 2200, 35, 120}, {2, 2, 300, 1800, 40, 96}},
         1,
         2,
         "2",
         "2",
         false,
         {1, 2, 3}},
        {"thinkpad_acpi",
         "sysroot-hwmon-thinkpad",
         "hwmon4",
         {{1, 1, 1800, 4500, 20, 109, 8}, {2, 1, 1700, 4300, 20, 109, 8}},
         0,
         1,
         "2",
         "2"},
        {"dell-smm-hwmon", "sysroot-hwmon-dell-smm", "hwmon5", {{1, 1, 1500, 4800, 60, 128, 3}}, 0, 1, "", "2"},
        {"amdgpu", "sysroot-hwmon-amdgpu", "hwmon1", {{1, 1, 600, 3300, 30, 0}}, 0, 1, "2", "2", true},
    };
}

struct Reply {
    bool ok = false;
    std::optional<std::string> message;
};

// A copy of a fixture tree, its fans, and the helper's service over it.
struct Bench : vtl::testing::TestRuntime {
    TempDir dir;
    std::filesystem::path chip;
    std::filesystem::path state = dir.path / "run" / "vantorel" / "hwmon-enable";
    std::filesystem::path auditPath = dir.path / "fan-audit.log";
    TableSysctlProvider sysctl{{}};
    std::unique_ptr<LinuxHwmonSMCService> smc;
    std::unique_ptr<FanModel> model;
    std::unique_ptr<FanHelperService> service;

    // `prepare` changes the copied chip before the helper first reads it.
    explicit Bench(const Driver& d, const std::function<void(const std::filesystem::path&)>& prepare = {}) {
        std::filesystem::copy(std::filesystem::path(VTL_FIXTURES) / d.fixture, dir.path,
                              std::filesystem::copy_options::recursive);
        chip = dir.path / "sys" / "class" / "hwmon" / d.hwmon;
        if (prepare) prepare(chip);
        model = std::make_unique<FanModel>(exec, chip, d.fans);
        start();
    }
    void start() {
        smc = std::make_unique<LinuxHwmonSMCService>(dir.path, state);
        FanHelperService::Config config;
        config.auditLogPath = auditPath;
        service = std::make_unique<FanHelperService>(exec, clock, pool, log, smc.get(), sysctl, config);
        service->startup();
    }
    // The helper process ends without a word (SIGKILL) and comes back.
    void restart() {
        service.reset();
        smc.reset();
        start();
    }
    Reply write(const std::string& key, std::int64_t value) {
        Reply r;
        service->writeFanKey(key, value, false, [&](bool ok, std::optional<std::string> m) { r = {ok, m}; });
        return r;
    }
    // Forces a fan to a target as the application does, renewing it every 5 s.
    bool force(int fan, int rpm) {
        return write(fmt::format("F{}Md", fan), 1).ok && write(fmt::format("F{}Tg", fan), rpm).ok;
    }
    std::string value(const std::string& name) const {
        auto text = readText(chip / name);
        return text.substr(0, text.find('\n'));
    }
    bool audited(std::string_view part) {
        for (auto& l : lines(readText(auditPath)))
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Advances in steps of the model while the application renews its fans; true once
    // `done` holds.
    bool run(Duration limit, const std::function<bool()>& done, const std::map<int, int>& renew = {}) {
        Duration since = 0s;
        for (Duration t = 0s; t < limit; t += FanModel::kStep) {
            exec.advance(FanModel::kStep);
            since += FanModel::kStep;
            if (since >= 5s) {
                since = 0s;
                for (auto [fan, rpm] : renew) force(fan, rpm);
            }
            if (done()) return true;
        }
        return false;
    }
};

// The speed the model reaches at a duty: fans with a few levels can be held only there.
double reachable(const ModelFan& f, int duty) { return FanModel::speedAt(f, duty); }

}  // namespace

TEST(PwmFanControl, MeasuresOnceThenHoldsATargetWithinFivePercent) {
    for (const auto& d : drivers()) {
        SCOPED_TRACE(d.name);
        Bench b(d);
        const int fan = d.fan;
        const ModelFan& modelFan = b.model->fan(d.fanNumber);
        // First forcing: unless the chip gives the fan's limits, the fan is measured.
        ASSERT_TRUE(b.force(fan, 1000));
        if (!d.chipLimits) {
            const TimePoint start = b.clock.continuousNow();
            ASSERT_TRUE(b.run(90s, [&] { return b.audited(fmt::format("fan {} measured", fan)); }, {{fan, 1000}}));
            std::printf("[ driver %s ] measured in %.1f s\n", d.name, toSeconds(b.clock.continuousNow() - start));
        }
        auto limits = HwmonFanLimits(b.dir.path / "var/lib/vantorel/fan-limits")
                          .load(b.chip / fmt::format("fan{}_input", d.fanNumber));
        EXPECT_EQ(limits.max.has_value(), !d.chipLimits);

        // Targets the fan can reach (on a fan with levels, its levels), as a slider moves them.
        std::vector<double> targets;
        if (modelFan.levels > 1) {
            for (int level = (modelFan.levels - 1) / 2; level < modelFan.levels - 1; level += 3)
                targets.push_back(reachable(modelFan, level * 255 / (modelFan.levels - 1)));
        } else {
            targets = {(modelFan.minRPM + modelFan.maxRPM) / 2, modelFan.minRPM + 0.8 * (modelFan.maxRPM - modelFan.minRPM)};
        }
        for (double target : targets) {
            ASSERT_TRUE(b.force(fan, int(target)));
            const TimePoint start = b.clock.continuousNow();
            std::optional<TimePoint> within;
            b.run(30s,
                  [&] {
                      if (getenv("VTL_DEBUG_LOOP"))
                          std::printf("%.1f rpm=%.0f duty=%s\n", toSeconds(b.clock.continuousNow() - start),
                                      b.model->rpm(d.fanNumber), b.value(fmt::format("pwm{}", d.fanNumber)).c_str());
                      bool close = std::fabs(b.model->rpm(d.fanNumber) - target) <= 0.05 * target;
                      if (!close)
                          within.reset();
                      else if (!within)
                          within = b.clock.continuousNow();
                      // Held: still within 5 s after it last got there.
                      return within && b.clock.continuousNow() - *within >= 5s;
                  },
                  {{fan, int(target)}});
            ASSERT_TRUE(within) << "never within 5 % of " << target << ", at " << b.model->rpm(d.fanNumber) << "\n"
                                << readText(b.auditPath);
            const double seconds = toSeconds(*within - start);
            std::printf("[ driver %s ] %.0f RPM held within 5 %% from %.1f s (limits %s..%s)\n", d.name, target,
                        seconds, limits.min ? std::to_string(int(*limits.min)).c_str() : "chip",
                        limits.max ? std::to_string(int(*limits.max)).c_str() : "chip");
            EXPECT_LT(seconds, 10.0) << target;
        }
        EXPECT_EQ(b.value(fmt::format("pwm{}_enable", d.fanNumber)), "1");
    }
}

TEST(PwmFanControl, FanWiredToAnotherPwmFailsAndGoesBackToItsMode) {
    // Handed back by the application itself, by its mode or by a restore of every fan, it may
    // be tried again.
    const std::function<bool(Bench&)> handBacks[] = {
        [](Bench& b) { return b.write("F2Md", 0).ok; },
        [](Bench& b) {
            bool ok = false;
            b.service->restoreAuto([&](bool done, std::optional<std::string>) { ok = done; });
            return ok;
        },
    };
    for (const auto& handBack : handBacks) {
        Bench b(drivers()[0]);
        // fan3 turns with pwm4, while pwm3 drives fan4.
        ASSERT_TRUE(b.force(2, 900));
        ASSERT_TRUE(b.run(60s, [&] { return b.audited("fan 2 does not follow its pwm"); }, {{2, 900}}));
        EXPECT_EQ(b.value("pwm3_enable"), "5");
        EXPECT_EQ(b.value("pwm4_enable"), "5");
        auto refused = b.write("F2Md", 1);
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.message.value_or("").find("does not follow its pwm"), std::string::npos);
        EXPECT_FALSE(HwmonFanLimits(b.dir.path / "var/lib/vantorel/fan-limits").load(b.chip / "fan3_input").max);
        EXPECT_TRUE(handBack(b));
        EXPECT_TRUE(b.write("F2Md", 1).ok);
    }
}

// A pwm that turns another fan is caught whether or not the fan's limits were measured: the
// fan does not follow its duty, or the fan the pwm really drives stands still. Either way the
// fan goes back to its chip's mode with the reason, and the other fan is never left standing.
TEST(PwmFanControl, CrossWiredFansGoBackWhetherOrNotTheirLimitsWereMeasured) {
    struct Case {
        const char* name;
        bool chipLimits;     // fanN_min and fanN_max give the limits: nothing is measured
        bool measuredFirst;  // measured while wired right, swapped afterwards
    };
    const Case cases[] = {
        {"limits from the chip", true, false},
        {"measured, then the headers swapped", false, true},
        {"never measured", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(drivers()[1], [&](const std::filesystem::path& chip) {
            if (!c.chipLimits) return;
            for (const char* name : {"fan1_min", "fan2_min"}) std::ofstream(chip / name) << "300\n";
            for (const char* name : {"fan1_max", "fan2_max"}) std::ofstream(chip / name) << "2400\n";
        });
        if (c.measuredFirst) {
            ASSERT_TRUE(b.force(0, 1000));
            ASSERT_TRUE(b.run(90s, [&] { return b.audited("fan 0 measured"); }, {{0, 1000}}));
            ASSERT_TRUE(b.write("F0Md", 0).ok);
            b.run(5s, [] { return false; });
        }
        // fan1 turns with pwm2, fan2 with pwm1 (the SMC's fan 0 is fan1 and pwm1).
        b.model->fan(1).pwm = 2;
        b.model->fan(2).pwm = 1;
        b.run(10s, [] { return false; });
        ASSERT_TRUE(b.force(0, 1000));
        const TimePoint start = b.clock.continuousNow();
        std::optional<TimePoint> stoppedSince;
        Duration longestStop{};
        auto handedBack = [&] {
            if (b.model->rpm(2) > 0)
                stoppedSince.reset();
            else if (!stoppedSince)
                stoppedSince = b.clock.continuousNow();
            if (stoppedSince) longestStop = std::max(longestStop, b.clock.continuousNow() - *stoppedSince);
            return b.audited("fan 0 does not follow its pwm") || b.audited("fan 1 stands still while fan 0 is forced");
        };
        // Whatever the loop knows of the fan and however close to the target it reads, handed
        // back within seconds of being forced.
        ASSERT_TRUE(b.run(10s, handedBack, {{0, 1000}})) << readText(b.auditPath);
        std::printf("[ cross-wired, %s ] handed back after %.1f s\n", c.name,
                    toSeconds(b.clock.continuousNow() - start));
        EXPECT_EQ(b.value("pwm1_enable"), "2");
        EXPECT_EQ(b.value("pwm2_enable"), "2");
        b.run(10s, [&] { return !handedBack(); });
        EXPECT_LE(longestStop, 8s) << "fan2 stood still unnoticed";
        auto refused = b.write("F0Tg", 1000);
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.message.value_or("").find("Fan 0 returned to automatic: fan "), std::string::npos)
            << refused.message.value_or("");
    }
}

// A fan forced with its limits known (from the chip, or measured by an earlier forcing) at the
// speed its chip had it at is tried by a change of duty, since the loop barely moves it: one that
// follows, with its lag, is never taken for cross-wired, and is held.
TEST(PwmFanControl, AFanThatFollowsIsHeldWhenForcedWithItsLimitsKnown) {
    for (const auto& d : drivers()) {
        if (d.fans.front().levels) continue;
        SCOPED_TRACE(d.name);
        Bench b(d);
        ModelFan& fan = b.model->fan(d.fanNumber);
        // A graphics card's fan turns in its automatic mode once the card is warm.
        if (fan.autoDuty == 0) fan.autoDuty = 90;
        if (!d.chipLimits) {
            ASSERT_TRUE(b.force(d.fan, 1000));
            ASSERT_TRUE(b.run(90s, [&] { return b.audited("measured"); }, {{d.fan, 1000}}));
            ASSERT_TRUE(b.write(fmt::format("F{}Md", d.fan), 0).ok);
        }
        b.run(10s, [] { return false; });
        const int target = int(b.model->rpm(d.fanNumber));
        ASSERT_TRUE(b.force(d.fan, target));
        const TimePoint start = b.clock.continuousNow();
        std::optional<TimePoint> within;
        b.run(30s,
              [&] {
                  if (std::fabs(b.model->rpm(d.fanNumber) - target) > 0.05 * target)
                      within.reset();
                  else if (!within)
                      within = b.clock.continuousNow();
                  return false;
              },
              {{d.fan, target}});
        EXPECT_FALSE(b.audited("returned to automatic")) << readText(b.auditPath);
        EXPECT_EQ(b.value(fmt::format("pwm{}_enable", d.fanNumber)), "1");
        ASSERT_TRUE(within) << "never within 5 % of " << target;
        std::printf("[ driver %s, limits known ] %d RPM held within 5 %% from %.1f s\n", d.name, target,
                    toSeconds(*within - start));
        EXPECT_LT(*within - start, 15s);
    }
}

// While a fan of a chip is forced, another fan of the same chip that stops is noticed, and the
// forced fan goes back; a fan of another chip (a graphics card's fan at rest) does not count.
TEST(PwmFanControl, AnotherFanOfTheChipStandingStillHandsTheForcedFanBack) {
    const Driver board{"two chips", "sysroot-hwmon-eleven-fans", "hwmon0",
                       {{1, 1, 400, 1800, 40, 110}, {2, 2, 400, 1800, 40, 110}, {3, 3, 400, 1800, 40, 110},
                        {4, 4, 400, 1800, 40, 110}, {5, 5, 400, 1800, 40, 110}, {6, 6, 400, 1800, 40, 110},
                        {7, 7, 400, 1800, 40, 110}},
                       0, 1, "5", "5"};
    Bench b(board);
    FanModel graphics(b.exec, b.dir.path / "sys" / "class" / "hwmon" / "hwmon1",
                      {{1, 1, 600, 3000, 40, 120}, {2, 2, 600, 3000, 40, 120}, {3, 3, 600, 3000, 40, 120},
                       {4, 4, 600, 3000, 40, 120}});
    ASSERT_TRUE(b.force(0, 1000));
    ASSERT_TRUE(b.run(90s, [&] { return b.audited("fan 0 measured"); }, {{0, 1000}}));
    graphics.fan(1).seized = true;
    EXPECT_FALSE(b.run(20s, [&] { return b.audited("stands still"); }, {{0, 1000}})) << readText(b.auditPath);
    EXPECT_EQ(b.value("pwm1_enable"), "1");

    b.model->fan(3).seized = true;
    const TimePoint seized = b.clock.continuousNow();
    ASSERT_TRUE(b.run(20s, [&] { return b.audited("fan 2 stands still while fan 0 is forced"); }, {{0, 1000}}));
    // It spins down (its lag), stands still for five seconds, and the forced fan goes back.
    EXPECT_LE(b.clock.continuousNow() - seized, 12s);
    EXPECT_EQ(b.value("pwm1_enable"), "5");
    EXPECT_EQ(b.value("pwm3_enable"), "5");
    // Refused in the words the application reads for the fan that stood still.
    const auto refused = b.write("F0Md", 1);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, fangiveup::refusal(0, fangiveup::otherFanStill(2, 0)));
    EXPECT_EQ(fangiveup::fanThatStoodStill(refused.message.value_or("")), 2);
}

// A fan whose chip knows a few levels goes straight to the level nearest a target between two
// of them and stays there: no going back and forth, which is heard. Its levels are kept with
// its limits, so a restarted helper knows them before its first write.
TEST(PwmFanControl, AFanWithLevelsSettlesAtOnceOnTheLevelNearestItsTarget) {
    const auto all = drivers();
    for (int index : {2, 3}) {
        const Driver& d = all[std::size_t(index)];
        SCOPED_TRACE(d.name);
        Bench b(d);
        const ModelFan& f = b.model->fan(d.fanNumber);
        const int top = f.levels - 1;
        auto levelOf = [&](const std::string& duty) { return (std::stoi(duty) * top + 127) / 255; };
        auto speedOf = [&](int level) { return FanModel::speedAt(f, level * 255 / top); };
        ASSERT_TRUE(b.force(d.fan, int(speedOf(1))));
        ASSERT_TRUE(b.run(90s, [&] { return b.audited("measured"); }, {{d.fan, int(speedOf(1))}}));
        EXPECT_EQ(HwmonFanLimits(b.dir.path / "var/lib/vantorel/fan-limits")
                      .load(b.chip / fmt::format("fan{}_input", d.fanNumber))
                      .levels,
                  top);
        for (bool restarted : {false, true}) {
            if (restarted) b.restart();
            // Between each pair of turning levels, a little nearer the one or the other.
            for (int level : std::set<int>{1, top / 2, top - 1}) {
                // Near the middle too, where the nearer level is nearer by little.
                for (double share : {0.35, 0.42, 0.58, 0.65}) {
                    const int target = int(speedOf(level) + share * (speedOf(level + 1) - speedOf(level)));
                    SCOPED_TRACE(fmt::format("{}target {}", restarted ? "restarted, " : "", target));
                    const int nearest = share < 0.5 ? level : level + 1;
                    const int before = levelOf(b.value(fmt::format("pwm{}", d.fanNumber)));
                    ASSERT_TRUE(b.force(d.fan, target));
                    std::vector<int> visited = {before};
                    const TimePoint start = b.clock.continuousNow();
                    TimePoint last = start;
                    b.run(
                        15s,
                        [&] {
                            const int now = levelOf(b.value(fmt::format("pwm{}", d.fanNumber)));
                            if (now != visited.back()) {
                                visited.push_back(now);
                                last = b.clock.continuousNow();
                            }
                            return false;
                        },
                        {{d.fan, target}});
                    EXPECT_EQ(visited.back(), nearest);
                    // Measured, every level's speed is known: set once. Restarted, only the
                    // limits and the number of levels are: set once, and once more where the
                    // level it reached proves farther than the next; never back to one it left,
                    // but near the middle, where the level it went to by an estimate may prove
                    // the farther from the one it left: then back there, once.
                    EXPECT_LE(visited.size(), restarted ? 3u : 2u);
                    if (!restarted || share < 0.4 || share > 0.6) {
                        EXPECT_EQ(std::set<int>(visited.begin(), visited.end()).size(), visited.size());
                    }
                    EXPECT_LE(last - start, restarted ? 12s : 1s);
                    std::printf("[ levels, %s%s ] %d RPM: levels %s, last change after %.1f s\n", d.name,
                                restarted ? " restarted" : "", target, fmt::format("{}", fmt::join(visited, " ")).c_str(),
                                toSeconds(last - start));
                }
            }
        }
    }
}

// What a fan showed while it did not follow its duty is no record of the fan: a chip that kept
// its automatic mode reads back its own duty, which once passed for levels and held the fan on
// them for good. Given up, or holding such a record from an earlier run, the fan that then
// follows is measured and held as any other, and its record says no levels.
TEST(PwmFanControl, AGiveUpLeavesNoRecordThatSlowsLaterControl) {
    const Driver d = drivers()[1];
    const std::string fanInput = fmt::format("fan{}_input", d.fanNumber);
    for (bool earlierRun : {false, true}) {
        SCOPED_TRACE(earlierRun ? "a record of levels from an earlier run" : "given up in this run");
        Bench b(d, [&](const std::filesystem::path& chip) {
            if (earlierRun)
                HwmonFanLimits(b.dir.path / "var/lib/vantorel/fan-limits").storeLevels(chip / fanInput, 8);
        });
        const HwmonFanLimits limits(b.dir.path / "var/lib/vantorel/fan-limits");
        if (!earlierRun) {
            b.model->fan(d.fanNumber).keepsMode = true;
            ASSERT_TRUE(b.force(d.fan, 1000));
            ASSERT_TRUE(b.run(30s, [&] { return b.audited(fmt::format("fan {} does not follow its pwm", d.fan)); },
                              {{d.fan, 1000}}));
            const auto left = limits.load(b.chip / fanInput);
            EXPECT_FALSE(left.levels || left.min || left.max) << readText(limits.recordFor(b.chip / fanInput));
            b.model->fan(d.fanNumber).keepsMode = false;
            ASSERT_TRUE(b.write(fmt::format("F{}Md", d.fan), 0).ok);
        }
        ASSERT_TRUE(b.force(d.fan, 1000));
        ASSERT_TRUE(b.run(90s, [&] { return b.audited(fmt::format("fan {} measured", d.fan)); }, {{d.fan, 1000}}));
        for (int target : {700, 1500, 1000}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(b.force(d.fan, target));
            const TimePoint start = b.clock.continuousNow();
            std::optional<TimePoint> within;
            b.run(30s,
                  [&] {
                      if (std::fabs(b.model->rpm(d.fanNumber) - target) > 0.05 * target)
                          within.reset();
                      else if (!within)
                          within = b.clock.continuousNow();
                      return within && b.clock.continuousNow() - *within >= 5s;
                  },
                  {{d.fan, target}});
            ASSERT_TRUE(within) << "at " << b.model->rpm(d.fanNumber);
            EXPECT_LT(*within - start, 10s);
        }
        EXPECT_FALSE(limits.load(b.chip / fanInput).levels);
        EXPECT_TRUE(limits.load(b.chip / fanInput).max);
    }
}

TEST(PwmFanControl, FanThatStandsStillGoesBackToAutomatic) {
    for (const auto& d : drivers()) {
        SCOPED_TRACE(d.name);
        Bench b(d);
        ModelFan& f = b.model->fan(d.fanNumber);
        const int target = int((f.minRPM + f.maxRPM) / 2);
        ASSERT_TRUE(b.force(d.fan, target));
        if (!d.chipLimits) {
            ASSERT_TRUE(b.run(90s, [&] { return b.audited("measured"); }, {{d.fan, target}}));
        }
        ASSERT_TRUE(b.run(30s, [&] { return std::fabs(b.model->rpm(d.fanNumber) - target) < 0.2 * target; },
                          {{d.fan, target}}));
        f.seized = true;
        const TimePoint seized = b.clock.continuousNow();
        ASSERT_TRUE(b.run(20s, [&] { return b.audited("stands still"); }, {{d.fan, target}}));
        // It spins down (its lag), stands still for the loop's five seconds, and is handed back.
        EXPECT_LE(b.clock.continuousNow() - seized, 12s);
        EXPECT_EQ(b.value(fmt::format("pwm{}_enable", d.fanNumber)), d.restoredAs);
        EXPECT_FALSE(b.write(fmt::format("F{}Tg", d.fan), target).ok);
    }
}

TEST(PwmFanControl, EveryPwmGetsBackExactlyTheModeItHad) {
    enum class End { leaseLapse, shutdown, killAndRestart, appRequest };
    for (const auto& d : drivers()) {
        for (End end : {End::leaseLapse, End::shutdown, End::killAndRestart, End::appRequest}) {
            SCOPED_TRACE(std::string(d.name) + " " + std::to_string(int(end)));
            Bench b(d);
            std::map<std::string, std::string> before;
            for (int n : d.pwms) before[fmt::format("pwm{}_enable", n)] = b.value(fmt::format("pwm{}_enable", n));
            // Every fan the chip lets be forced, one of them held at a target.
            for (int n : d.pwms) ASSERT_TRUE(b.write(fmt::format("F{}Md", n - 1), 1).ok) << n;
            ASSERT_TRUE(b.force(d.fan, 1000));
            b.run(3s, [] { return false; });
            EXPECT_EQ(b.value(fmt::format("pwm{}_enable", d.fanNumber)), "1");
            switch (end) {
                case End::leaseLapse: b.run(25s, [] { return false; }); break;
                case End::shutdown: EXPECT_TRUE(b.service->shutdownReleasing()); break;
                case End::killAndRestart: b.restart(); break;
                case End::appRequest: b.service->restoreAuto([](bool, std::optional<std::string>) {}); break;
            }
            for (const auto& [file, mode] : before) {
                // A write-only mode reads back nothing; handing back writes its automatic mode.
                EXPECT_EQ(b.value(file), mode.empty() ? d.restoredAs : mode) << file;
            }
            // The loop is over: nothing forces the fan again.
            b.run(3s, [] { return false; });
            EXPECT_NE(b.value(fmt::format("pwm{}_enable", d.fanNumber)), "1");
        }
    }
}

namespace {

// A chip the real helper works on while the fans behind it move in real time: every look at a
// condition first lets the model catch up with the time that passed.
struct LiveChip {
    TempDir dir;
    std::filesystem::path chip;
    vtl::testing::TestRuntime v;
    ManualExecutor& exec = v.exec;
    std::unique_ptr<FanModel> model;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

    void catchUp() {
        const auto now = std::chrono::steady_clock::now();
        exec.advance(std::chrono::duration_cast<Duration>(now - last));
        last = now;
    }
    bool waitFor(const std::function<bool()>& condition, Duration deadline = std::chrono::seconds(10)) {
        return vtl::testing::waitFor(condition, std::chrono::duration_cast<std::chrono::milliseconds>(deadline), [&] {
            vtl::testing::briefPause();
            catchUp();
        });
    }
    // Every attribute of every chip but the speeds, which the fans keep moving; as sysfs shows
    // them, whatever line end was written. Named by the chip's name, whatever hwmonN it has.
    std::map<std::string, std::string> attributes() const {
        std::map<std::string, std::string> out;
        for (const auto& chipDir : std::filesystem::directory_iterator(dir.path / "sys" / "class" / "hwmon")) {
            // A second chip of one name carries a mark of the test's, to tell the two apart.
            const std::string chipName = sysfs::readLine(chipDir.path() / "name").value_or("?") +
                                         (std::filesystem::exists(chipDir.path() / "copy") ? " (copy)" : "");
            for (const auto& e : std::filesystem::directory_iterator(chipDir.path())) {
                const auto name = e.path().filename().string();
                if (!e.is_regular_file() || (name.starts_with("fan") && name.ends_with("_input"))) continue;
                auto text = readText(e.path());
                out[chipName + "/" + name] = text.substr(0, text.find('\n'));
            }
        }
        return out;
    }
};

// How the helper ends: its lease runs out; SIGTERM; a kill and a new start; a kill and the
// unit's restore-only stop hook; or the stop hook run by hand while it serves, which must leave
// its fans alone, and then SIGTERM.
enum class End { lease, sigterm, killThenStart, killThenRestoreOnly, restoreOnlyWhileServing };

// What goes wrong on the way: the chip refuses writes to a pwm's mode (from the start, or from
// after the forcing until the test lifts it), or takes the forcing while its write answers an
// error; the records of the way back are unreadable to the stop hook (run as a user who may
// not read them), or one of them holds a value no mode takes, or is a FIFO, until an
// administrator mends it; the next start's hand-back of a pwm's mode is held (a driver that does
// not answer) when SIGTERM comes.
enum class Fault {
    none,
    refusesForcing,
    refusesHandBack,
    takesForcingWithError,
    recordsUnreadable,
    recordOutOfRange,
    recordIsFifo,
    startHeld
};

struct Shape {
    const char* name;
    const char* fixture;  // nothing: a chip of `files` alone
    const char* hwmon;
    std::vector<std::pair<std::string, std::string>> files = {};  // attributes added to the chip
    std::vector<ModelFan> fans = {};                              // the fans behind a chip driven by its duty
    int fan;                                                // the fan given a target
    int target;
    std::set<int> forcible = {};  // the fans whose mode can be forced
    // Attributes that read nothing (write-only) and read as the automatic mode handed back.
    std::map<std::string, std::string> handedBackAs = {};
    Fault fault = Fault::none;
    int refusedWith = 0;            // the errno of a refused write to pwm2_enable
    std::vector<End> endings = {};  // every ending when empty
    // Where the chips lie, as sysfs lays them out: each hwmonN a link into its device's folder
    // ("platform/it87.656", which its `device` links to), or into the virtual devices (""),
    // with no `device` link.
    std::vector<std::pair<std::string, std::string>> homes = {};
    // A second chip of the same name: a copy of the first, as this hwmonN, with these
    // attributes of its own.
    std::string copyAs = {};
    // A driver reloaded between a kill and the next start: each chip comes back as another
    // hwmonN (two swap their numbers).
    std::vector<std::pair<std::string, std::string>> reload = {};
    // Attributes left forced for good after the reload, with what they hold, their records
    // kept and named; and how many records that leaves.
    std::map<std::string, std::string> unplaced = {};
    int recordsKept = 0;
    std::vector<std::pair<std::string, std::string>> copyFiles = {};
    // The fixture's chips under other numbers, and chips of `files` alone beside them.
    std::vector<std::pair<std::string, std::string>> renumbered = {};
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> chips = {};
};

std::vector<Shape> shapes() {
    const std::vector<ModelFan> it87 = {{1, 1, 400, 2200, 35, 120}, {2, 2, 300, 1800, 40, 96}};
    const std::vector<ModelFan> nct6775 = {{1, 1, 300, 1500, 40, 101}, {2, 2, 200, 1200, 50, 102},
                                           {3, 3, 250, 1400, 45, 103}, {4, 4, 250, 1300, 45, 104},
                                           {5, 5, 300, 1500, 40, 105}, {6, 6, 300, 1500, 40, 106},
                                           {7, 7, 350, 1600, 40, 107}};
    std::set<int> ten;
    for (int fan = 0; fan < 10; ++fan) ten.insert(fan);
    // A chip that holds a fan's speed itself in its manual mode.
    const std::vector<std::pair<std::string, std::string>> twin = {
        {"name", "twin"}, {"fan1_input", "1500"}, {"fan1_target", "1500"}, {"pwm1_enable", "5"}};
    const std::vector<std::pair<std::string, std::string>> targetChip = {
        {"name", "tchip"},      {"fan1_input", "1200"},  {"fan1_min", "300"},       {"fan1_max", "2400"},
        {"fan1_target", "1200"}, {"pwm1_enable", "5"},   {"fan2_input", "1300"},    {"fan2_min", "300"},
        {"fan2_max", "2400"},   {"fan2_target", "1300"}, {"pwm2_enable", "5"}};
    // The second of two chips alike carries a mark of the test's, to tell the two apart.
    auto twinCopy = twin;
    twinCopy.emplace_back("copy", "1");
    const std::vector<End> afterAKill = {End::killThenStart, End::killThenRestoreOnly};
    return {
        {"RPM target only", nullptr, "hwmon0",
         {{"name", "fanhub"}, {"fan1_input", "1500"}, {"fan1_target", "1500"}, {"fan2_input", "1400"},
          {"fan2_target", "1400"}},
         {}, 0, 1000, {}},
        {"RPM target and pwm without pwm_enable", nullptr, "hwmon0",
         {{"name", "fanhub"}, {"fan1_input", "1500"}, {"fan1_target", "1500"}, {"pwm1", "128"}}, {}, 0, 1000, {}},
        {"RPM target with pwm_enable", nullptr, "hwmon0",
         {{"name", "nct6775"}, {"fan1_input", "1100"}, {"fan1_min", "300"}, {"fan1_max", "2400"}, {"fan1_target", "0"},
          {"pwm1_enable", "5"}},
         {}, 0, 1500, {0}},
        {"pwm and pwm_enable, limits from the chip", "sysroot-hwmon-amdgpu", "hwmon1", {}, {{1, 1, 600, 3300, 30, 0}},
         0, 1500, {0}},
        {"pwm and pwm_enable, no limits", "sysroot-hwmon-it87", "hwmon2", {}, it87, 1, 1000, {0, 1, 2}},
        {"cross-wired, limits from the chip", "sysroot-hwmon-it87", "hwmon2",
         {{"fan1_min", "300"}, {"fan2_min", "300"}, {"fan1_max", "2400"}, {"fan2_max", "2400"}},
         {{1, 2, 400, 2200, 35, 120}, {2, 1, 300, 1800, 40, 96}}, 0, 1000, {0, 1, 2}},
        {"cross-wired, no limits", "sysroot-hwmon-nct6775", "hwmon3", {},
         {{1, 1, 300, 1500, 40, 102}, {2, 2, 200, 1200, 50, 90}, {3, 4, 250, 1400, 45, 95}, {4, 3, 250, 1300, 45, 85}},
         2, 900, {0, 1, 2, 3, 4, 5, 6}},
        {"fixed levels", "sysroot-hwmon-thinkpad", "hwmon4", {},
         {{1, 1, 1800, 4500, 20, 109, 8}, {2, 1, 1700, 4300, 20, 109, 8}}, 0, 3000, {0}},
        {"fixed levels, write-only pwm_enable", "sysroot-hwmon-dell-smm", "hwmon5", {}, {{1, 1, 1500, 4800, 60, 128, 3}},
         0, 3000, {0}, {{"dell_smm/pwm1_enable", "2"}}},
        // A fan that never left its automatic mode is not forced, nor handed back later.
        {"pwm_enable refuses forcing (EINVAL)", "sysroot-hwmon-it87", "hwmon2", {}, it87, 0, 1000, {0, 2}, {},
         Fault::refusesForcing, EINVAL},
        {"pwm_enable refuses forcing (EACCES)", "sysroot-hwmon-it87", "hwmon2", {}, it87, 0, 1000, {0, 2}, {},
         Fault::refusesForcing, EACCES, {End::lease, End::killThenRestoreOnly}},
        // A fan that left it, although the write said otherwise, is forced: handed back at once.
        {"pwm_enable takes the forcing but answers EIO", "sysroot-hwmon-it87", "hwmon2", {}, it87, 0, 1000, {0, 2}, {},
         Fault::takesForcingWithError, -EIO},
        // Still forced, and said so, until the chip takes the mode again; then handed back.
        {"pwm_enable refuses the hand-back (EIO)", "sysroot-hwmon-it87", "hwmon2", {}, it87, 1, 1000, {0, 1, 2}, {},
         Fault::refusesHandBack, EIO},
        {"driver reloaded as another hwmonN", "sysroot-hwmon-it87", "hwmon2", {}, it87, 1, 1000, {0, 1, 2}, {},
         Fault::none, 0, afterAKill, {{"hwmon2", "platform/it87.656"}}, {}, {{"hwmon2", "hwmon9"}}},
        // The first chip's driver reloaded: the four-fan chip sorts first, and the seventh fan
        // of the other, forced, is the eleventh fan now, which no key names by a digit.
        {"forced fan moved past the tenth", "sysroot-hwmon-eleven-fans", "hwmon0", {}, nct6775, 6, 1000, ten, {},
         Fault::none, 0, afterAKill, {{"hwmon0", "platform/nct6775.656"}, {"hwmon1", "platform/it87.2608"}}, {},
         {{"hwmon0", "hwmon2"}}},
        // A chip without a device, known by its name and attribute where no other chip has them.
        {"chip without a device reloaded as another hwmonN", "sysroot-hwmon-it87", "hwmon2", {}, it87, 1, 1000,
         {0, 1, 2}, {}, Fault::none, 0, afterAKill, {{"hwmon2", ""}}, {}, {{"hwmon2", "hwmon6"}}},
        // Two such chips of one name: the reloaded one's records could be either's, and stay
        // named as forced; the other chip's, in the registration they were made in, go back.
        {"two chips of one name without a device", "sysroot-hwmon-it87", "hwmon3", {}, it87, 6, 1000,
         {0, 1, 2, 5, 6, 7}, {}, Fault::none, 0, afterAKill, {{"hwmon2", ""}, {"hwmon3", ""}}, "hwmon3",
         {{"hwmon2", "hwmon8"}},
         {{"it8686/pwm1_enable", "1"}, {"it8686/pwm2_enable", "1"}, {"it8686/pwm3_enable", "1"}},
         3},
        // Two chips of one name without a device that swap their numbers: nothing tells which is
        // which, so neither is written; each fan stays forced, named, its target as forced.
        {.name = "twin chips without a device swapped",
         .fixture = "sysroot-hwmon-it87",
         .hwmon = "hwmon2",
         .fans = it87,
         .fan = 0,
         .target = 2000,
         .forcible = {0, 1, 2, 3, 4},
         .homes = {{"hwmon0", ""}, {"hwmon1", ""}, {"hwmon2", "platform/it87.656"}},
         .reload = {{"hwmon0", "hwmon1"}, {"hwmon1", "hwmon0"}},
         .unplaced = {{"twin/pwm1_enable", "1"}, {"twin/fan1_target", "2000"}, {"twin (copy)/pwm1_enable", "1"}},
         .recordsKept = 4,
         .chips = {{"hwmon0", twin}, {"hwmon1", twinCopy}}},
        // Two chips of one name under one device, each with modes of its own: each gets its own.
        {.name = "two chips of one name under one device",
         .fixture = "sysroot-hwmon-it87",
         .hwmon = "hwmon2",
         .fans = it87,
         .fan = 1,
         .target = 1000,
         .forcible = {0, 1, 2, 5, 6, 7},
         .homes = {{"hwmon2", "platform/it87.656"}, {"hwmon3", "platform/it87.656"}},
         .copyAs = "hwmon3",
         .copyFiles = {{"pwm1_enable", "5"}, {"pwm3_enable", "3"}}},
        // A chip that holds its fans' speed targets itself, reloaded past the tenth fan, where no
        // key names its fans by a digit: its modes and targets go back all the same.
        {.name = "target chip moved past the tenth",
         .fixture = "sysroot-hwmon-eleven-fans",
         .hwmon = "hwmon5",
         .fans = nct6775,
         .fan = 0,
         .target = 2000,
         .forcible = ten,
         .endings = afterAKill,
         .homes = {{"hwmon0", "platform/tchip.0"},
                   {"hwmon5", "platform/nct6775.656"},
                   {"hwmon6", "platform/it87.2608"}},
         .reload = {{"hwmon0", "hwmon9"}},
         .renumbered = {{"hwmon0", "hwmon5"}, {"hwmon1", "hwmon6"}},
         .chips = {{"hwmon0", targetChip}}},
        // A FIFO where a record was: a record it cannot read, named, never waited on.
        {"record that is a FIFO", "sysroot-hwmon-it87", "hwmon2", {}, it87, 1, 1000, {0, 1, 2}, {},
         Fault::recordIsFifo, 0, afterAKill},
        // SIGTERM while the start's hand-back is held: heard, and the process ends.
        {"start held when SIGTERM comes", "sysroot-hwmon-it87", "hwmon2", {}, it87, 1, 1000, {0, 1, 2}, {},
         Fault::startHeld, 0, {End::killThenStart}},
        // The stop hook run by a user who may not read the records: it says so, and restores
        // nothing; run as root, it hands every fan back.
        {"records unreadable to the stop hook", "sysroot-hwmon-it87", "hwmon2", {}, it87, 1, 1000, {0, 1, 2}, {},
         Fault::recordsUnreadable, 0, {End::killThenRestoreOnly}},
        // A record of a value no mode takes is not written back, nor taken for another: the fan
        // stays named as forced until the record is mended.
        {"record of a value out of range", "sysroot-hwmon-it87", "hwmon2", {}, it87, 1, 1000, {0, 1, 2}, {},
         Fault::recordOutOfRange, 0, afterAKill},
    };
}

std::string forcedList(const std::set<int>& fans) { return fmt::format("{}", fmt::join(fans, ",")); }

}  // namespace

// The real helper over every shape of fan, and every way it can end: the lease running out,
// SIGTERM, a kill and a new start, a kill and the unit's restore-only stop hook, that hook run
// while the helper serves; also where the chip refuses a pwm's mode, at the forcing or at the
// hand-back, or takes the forcing while its write answers an error; where a driver is reloaded
// between a kill and the next start (a chip with or without a device, a forced fan moved past
// the tenth, a chip holding its own targets moved past it, two chips of one name, two alike that
// swap their numbers); two chips of one name under one device; where the stop hook may not read
// the records, or a record holds a value no mode takes, or is a FIFO; where the start's
// hand-back is held when SIGTERM comes. Each leaves
// every attribute as it found it (the chip's own duties back once it is automatic again) and no
// record behind, or names the fan still forced in its status, its audit and the restore-only's
// words and exit status, its record kept, until it can hand it back; it never counts a fan that
// did not leave automatic as forced. A fan with no mode to hand it back to is never written.
TEST(PwmFanControlDaemon, EveryEndingLeavesEveryShapeOfFanAsItWas) {
    namespace fs = std::filesystem;
    const std::pair<End, const char*> endings[] = {{End::lease, "lease"},
                                                   {End::sigterm, "SIGTERM"},
                                                   {End::killThenStart, "kill and start"},
                                                   {End::killThenRestoreOnly, "kill and --restore-only"},
                                                   {End::restoreOnlyWhileServing, "--restore-only while it serves"}};
    for (const Shape& shape : shapes()) {
        for (const auto& [end, endName] : endings) {
            if (!shape.endings.empty() && std::find(shape.endings.begin(), shape.endings.end(), end) == shape.endings.end())
                continue;
            SCOPED_TRACE(fmt::format("{}, {}", shape.name, endName));
            LiveChip live;
            const auto classFolder = live.dir.path / "sys" / "class" / "hwmon";
            live.chip = classFolder / shape.hwmon;
            if (shape.fixture)
                fs::copy(fs::path(VTL_FIXTURES) / shape.fixture, live.dir.path, fs::copy_options::recursive);
            for (const auto& [was, now] : shape.renumbered) fs::rename(classFolder / was, classFolder / now);
            for (const auto& [hwmon, files] : shape.chips) {
                fs::create_directories(classFolder / hwmon);
                for (const auto& [name, value] : files) std::ofstream(classFolder / hwmon / name) << value << "\n";
            }
            if (!shape.copyAs.empty()) {
                fs::copy(classFolder / shape.homes.front().first, classFolder / shape.copyAs, fs::copy_options::recursive);
                std::ofstream(classFolder / shape.copyAs / "copy") << "1\n";
                for (const auto& [name, value] : shape.copyFiles)
                    std::ofstream(classFolder / shape.copyAs / name) << value << "\n";
            }
            // As sysfs lays a chip out: its hwmonN a link into its device's folder, or into the
            // virtual devices' for a chip of no device.
            auto home = [&](const std::string& hwmon) {
                for (const auto& [chip, device] : shape.homes)
                    if (chip == hwmon) return fs::path(device.empty() ? "virtual" : device) / "hwmon";
                return fs::path();
            };
            auto link = [&](const std::string& hwmon, const fs::path& from) {
                fs::create_directory_symlink(fs::path("../../devices") / from / hwmon, classFolder / hwmon);
            };
            const auto devices = live.dir.path / "sys" / "devices";
            for (const auto& [hwmon, device] : shape.homes) {
                fs::create_directories(devices / home(hwmon));
                fs::rename(classFolder / hwmon, devices / home(hwmon) / hwmon);
                link(hwmon, home(hwmon));
                if (!device.empty()) fs::create_directory_symlink("../..", devices / home(hwmon) / hwmon / "device");
                if (hwmon == shape.hwmon) live.chip = devices / home(hwmon) / hwmon;
            }
            fs::create_directories(live.chip);
            for (const auto& [name, value] : shape.files) std::ofstream(live.chip / name) << value << "\n";
            if (!shape.fans.empty()) live.model = std::make_unique<FanModel>(live.exec, live.chip, shape.fans);
            const auto untouched = live.attributes();
            auto before = untouched;
            for (const auto& [file, value] : shape.handedBackAs) before[file] = value;
            // What an ending leaves: the attributes that stay forced for good after a reload,
            // and their records.
            const bool reloaded =
                !shape.reload.empty() && (end == End::killThenStart || end == End::killThenRestoreOnly);
            const auto unplaced = reloaded ? shape.unplaced : std::map<std::string, std::string>{};
            const int recordsKept = reloaded ? shape.recordsKept : 0;
            auto after = before;
            for (const auto& [file, value] : unplaced) after[file] = value;

            // The chip's refusals: a file named like the attribute, holding the errno.
            const auto refusals = live.dir.path / "refuse";
            fs::create_directories(refusals);
            auto refuse = [&](bool on) {
                if (on)
                    std::ofstream(refusals / "pwm2_enable") << shape.refusedWith << "\n";
                else
                    fs::remove(refusals / "pwm2_enable");
            };
            if (shape.fault == Fault::refusesForcing || shape.fault == Fault::takesForcingWithError) refuse(true);
            // A sanitized helper lets the library load before its runtime. The loader splits
            // LD_PRELOAD at spaces, which a clone's path may hold (as this folder does): the
            // library is named alone and found through LD_LIBRARY_PATH.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const fs::path preloaded =
                live.dir.path / "a folder with spaces" / fs::path(VTL_REFUSING_WRITES).filename();
            fs::create_directories(preloaded.parent_path());
            fs::copy_file(VTL_REFUSING_WRITES, preloaded);
            const std::vector<std::string> env = {
                "LD_PRELOAD=" + preloaded.filename().string(), "LD_LIBRARY_PATH=" + preloaded.parent_path().string(),
                "VTL_REFUSE_WRITES=" + refusals.string(),
                std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
            // The fan the helper cannot hand back until the test lifts what keeps it forced.
            std::optional<int> stuck;
            const auto records = live.dir.path / "run" / "vantorel" / "hwmon-enable";
            auto recordCount = [&] {
                std::error_code ec;
                auto it = fs::directory_iterator(records, ec);
                return ec ? 0 : int(std::distance(it, fs::directory_iterator()));
            };

            const auto socket = live.dir.path / "sock" / "helper.sock";
            const auto audit = live.dir.path / "audit.log";
            std::vector<std::string> args = {"--socket",    socket.string(), "--audit-log",
                                             audit.string(), "--allow-uid", std::to_string(::getuid()),
                                             "--hwmon-root", live.dir.path.string()};
            auto daemon = std::make_unique<DaemonProcess>(
                end == End::lease ? [&] {
                    auto withLease = args;
                    withLease.insert(withLease.end(), {"--lease-seconds", "1"});
                    return withLease;
                }()
                                  : args,
                DaemonProcess::Stderr::inherit, env);
            std::unique_ptr<BlockingClient> client;
            auto answers = [&] {
                client = BlockingClient::connect(socket);
                return client && client->ping() == kPingAnswer;
            };
            auto status = [&](const char* field) {
                auto s = client->status();
                return s && s->contains(field) ? s->at(field) : std::string("?");
            };
            auto forced = [&] { return status("forcedFans"); };
            // The unit's stop hook: its exit status, and what it said.
            auto restoreOnly = [&](int expected, std::optional<uid_t> as = std::nullopt) {
                DaemonProcess restore(
                    {"--restore-only", "--socket", socket.string(), "--hwmon-root", live.dir.path.string()},
                    DaemonProcess::Stderr::capture, env, as);
                auto exit = restore.waitExit();
                EXPECT_TRUE(exit && WIFEXITED(*exit) && WEXITSTATUS(*exit) == expected) << exit.value_or(-1);
                // Held (by a file it should never have waited on): ended, so that its words can be read.
                if (!exit) {
                    restore.signal(SIGKILL);
                    restore.waitExit();
                }
                return restore.errors();
            };
            ASSERT_TRUE(live.waitFor(answers));
            // Every fan's mode, then a target. A refused write hands every fan back, so the fans
            // that cannot be forced are tried first: none of them is forced after, none recorded.
            const int count = std::stoi(client->status()->at("fanCount"));
            for (int fan = 0; fan < count; ++fan) {
                if (!shape.forcible.contains(fan)) {
                    EXPECT_FALSE(client->write(smcfan::keyOrNone(fan, "Md"), 1)->ok) << fan;
                }
            }
            EXPECT_EQ(forced(), "");
            EXPECT_EQ(recordCount(), 0);
            EXPECT_EQ(live.attributes(), untouched);
            for (int fan : shape.forcible) EXPECT_TRUE(client->write(fmt::format("F{}Md", fan), 1)->ok) << fan;
            const auto target = client->write(fmt::format("F{}Tg", shape.fan), shape.target);
            ASSERT_TRUE(target);
            EXPECT_EQ(target->ok, shape.forcible.contains(shape.fan)) << target->message.value_or("");
            if (end != End::lease) {
                EXPECT_EQ(forced(), forcedList(shape.forcible));
                EXPECT_EQ(live.attributes() != before, !shape.forcible.empty()) << "forced, yet nothing changed";
            }
            if (shape.fault == Fault::refusesHandBack) {
                refuse(true);
                stuck = 1;
            }

            switch (end) {
                case End::lease:
                    EXPECT_TRUE(live.waitFor([&] { return forced() == (stuck ? std::to_string(*stuck) : ""); }));
                    break;
                case End::restoreOnlyWhileServing: {
                    // Refused, touching nothing: the helper's fans, records and status stay its own.
                    std::map<std::string, std::string> modes;
                    auto modesNow = [&] {
                        std::map<std::string, std::string> out;
                        for (const auto& [file, value] : live.attributes())
                            if (file.ends_with("_enable") || file.ends_with("_target")) out[file] = value;
                        return out;
                    };
                    modes = modesNow();
                    const int kept = recordCount();
                    const std::string said = restoreOnly(1);
                    EXPECT_NE(said.find("A fan helper serves on " + socket.string()), std::string::npos) << said;
                    EXPECT_EQ(said.find("Restored"), std::string::npos) << said;
                    EXPECT_EQ(modesNow(), modes);
                    EXPECT_EQ(recordCount(), kept);
                    EXPECT_EQ(forced(), forcedList(shape.forcible));
                    [[fallthrough]];
                }
                case End::sigterm: {
                    client.reset();
                    daemon->signal(SIGTERM);
                    auto exit = daemon->waitExit();
                    ASSERT_TRUE(exit);
                    // Exits saying a fan is still forced: the stop hook is the last resort.
                    EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == (stuck ? 1 : 0)) << *exit;
                    break;
                }
                case End::killThenStart:
                case End::killThenRestoreOnly: {
                    client.reset();
                    daemon->signal(SIGKILL);
                    ASSERT_TRUE(daemon->waitExit());
                    live.catchUp();
                    EXPECT_EQ(live.attributes() != before, !shape.forcible.empty()) << "handed back by nobody";
                    // A record of each forced mode (and of a chip's own target).
                    EXPECT_GE(recordCount(), int(shape.forcible.size()));
                    if (!shape.reload.empty()) {
                        // The drivers reloaded, the chips' registers kept: other hwmonN now (all
                        // at once, so that two chips may swap theirs).
                        for (const auto& [was, now] : shape.reload) {
                            fs::rename(devices / home(was) / was, devices / home(was) / (was + ".reloading"));
                            fs::remove(classFolder / was);
                        }
                        for (const auto& [was, now] : shape.reload) {
                            fs::rename(devices / home(was) / (was + ".reloading"), devices / home(was) / now);
                            link(now, home(was));
                            if (was == shape.hwmon) live.model->moveTo(devices / home(was) / now);
                        }
                        EXPECT_TRUE(live.attributes() != before) << "handed back by nobody";
                    }
                    if (shape.fault == Fault::recordOutOfRange || shape.fault == Fault::recordIsFifo) {
                        // Fan 1's record, made unreadable: its value is no mode, or a FIFO is in
                        // its place, which nobody writes.
                        for (const auto& e : fs::directory_iterator(records)) {
                            if (!e.path().filename().string().ends_with("pwm2_enable")) continue;
                            if (shape.fault == Fault::recordIsFifo) {
                                fs::remove(e.path());
                                ASSERT_EQ(::mkfifo(e.path().c_str(), 0600), 0);
                            } else {
                                std::ofstream(e.path()) << "9223372036854775807\n";
                            }
                        }
                        stuck = 1;
                    }
                    if (shape.fault == Fault::startHeld) {
                        // The start's hand-back of fan 1's mode does not come back, and SIGTERM
                        // comes: heard at once, the helper ends without serving, saying why,
                        // and leaves the records to the stop hook.
                        std::ofstream(refusals / "pwm2_enable") << "hold\n";
                        DaemonProcess held(args, DaemonProcess::Stderr::capture, env);
                        EXPECT_TRUE(live.waitFor([&] { return fs::exists(refusals / "pwm2_enable.held"); }));
                        held.signal(SIGTERM);
                        auto exit = held.waitExit(std::chrono::seconds(5));
                        ASSERT_TRUE(exit) << "SIGTERM unheard while the start was held";
                        EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 1) << *exit;
                        const std::string said = held.errors();
                        EXPECT_NE(said.find("SIGTERM while starting"), std::string::npos) << said;
                        EXPECT_EQ(said.find("listening on"), std::string::npos) << said;
                        EXPECT_GE(recordCount(), 1);
                        refuse(false);
                        fs::remove(refusals / "pwm2_enable.held");
                        EXPECT_NE(restoreOnly(0).find("Restored "), std::string::npos);
                        break;
                    }
                    if (end == End::killThenStart) {
                        daemon = std::make_unique<DaemonProcess>(args, DaemonProcess::Stderr::inherit, env);
                        ASSERT_TRUE(live.waitFor(answers));
                        EXPECT_EQ(forced(), stuck ? std::to_string(*stuck) : "");
                        EXPECT_EQ(status("forcedRecords").empty(), unplaced.empty()) << status("forcedRecords");
                    } else {
                        if (shape.fault == Fault::recordsUnreadable) {
                            // As root the stop hook runs as nobody; as a user, the folder is shut.
                            const bool root = ::geteuid() == 0;
                            if (!root) fs::permissions(records, fs::perms::none);
                            const std::string said = restoreOnly(1, root ? std::optional<uid_t>(65534) : std::nullopt);
                            if (!root) fs::permissions(records, fs::perms::owner_all);
                            // Nobody may take the lock of a helper of root's either: it cannot
                            // tell whether one serves.
                            const char* expected =
                                root ? "Cannot tell whether a fan helper serves" : "Cannot read the records";
                            EXPECT_NE(said.find(expected), std::string::npos) << said;
                            EXPECT_EQ(said.find("Restored"), std::string::npos) << said;
                            EXPECT_GE(recordCount(), int(shape.forcible.size()));
                            EXPECT_EQ(live.attributes()["it8686/pwm2_enable"], "1");
                        }
                        const std::string said = restoreOnly(stuck || !unplaced.empty() ? 1 : 0);
                        // Every fan it handed back, by its record.
                        std::size_t unplacedFans = 0;
                        for (const auto& [file, value] : unplaced) unplacedFans += file.ends_with("_enable") ? 1 : 0;
                        const std::size_t restored = shape.forcible.size() - (stuck ? 1 : 0) - unplacedFans;
                        EXPECT_NE(said.find(fmt::format("Restored {} fan(s) to automatic", restored)),
                                  std::string::npos)
                            << said;
                        if (stuck) {
                            EXPECT_NE(said.find(fmt::format("Still forced, not returned to automatic: fan(s) {}", *stuck)),
                                      std::string::npos)
                                << said;
                        }
                        if (shape.fault == Fault::recordIsFifo) {
                            EXPECT_NE(said.find("pwm2_enable: Not a regular file"), std::string::npos) << said;
                        }
                        if (!unplaced.empty()) {
                            EXPECT_NE(said.find("Still forced, not returned to automatic: the fan of record "),
                                      std::string::npos)
                                << said;
                            EXPECT_NE(said.find("several chips match its record"), std::string::npos) << said;
                        }
                    }
                    break;
                }
            }
            // A write the chip refused is named in the audit with its file and error.
            if (shape.fault == Fault::refusesForcing) {
                const std::string named = fmt::format("pwm2_enable failed: {} ", ::strerrorname_np(shape.refusedWith));
                EXPECT_NE(readText(audit).find(named), std::string::npos) << readText(audit);
            }
            // The modes left forced for good are named in the audit of a helper that saw them.
            if (!unplaced.empty() && end == End::killThenStart) {
                EXPECT_NE(readText(audit).find("failed=[record "), std::string::npos) << readText(audit);
            }
            if (stuck) {
                // Said so while it lasts: the file as the chip keeps it, the record, the audit's line.
                live.catchUp();
                EXPECT_EQ(live.attributes()["it8686/pwm2_enable"], "1");
                EXPECT_EQ(recordCount(), 1);
                if (end != End::killThenRestoreOnly) {
                    bool named = false;
                    for (const auto& line : lines(readText(audit)))
                        named = named || line.find(fmt::format("failed=[{}: ", *stuck)) != std::string::npos;
                    EXPECT_TRUE(named) << readText(audit);
                    if (shape.fault == Fault::recordIsFifo) {
                        EXPECT_NE(readText(audit).find("pwm2_enable: Not a regular file"), std::string::npos)
                            << readText(audit);
                    }
                }
                // Lifted (the chip takes writes again, the record is mended): the helper still
                // running hands it back; else the stop hook does.
                if (shape.fault == Fault::recordOutOfRange || shape.fault == Fault::recordIsFifo) {
                    for (const auto& e : fs::directory_iterator(records)) {
                        fs::remove(e.path());
                        std::ofstream(e.path()) << "2\n";
                    }
                } else {
                    refuse(false);
                }
                if (end == End::lease || end == End::killThenStart)
                    // The retries' wait has grown meanwhile, up to ten seconds.
                    EXPECT_TRUE(live.waitFor([&] { return forced().empty(); }, 25s));
                else
                    restoreOnly(0);
            }
            const auto ended = std::chrono::steady_clock::now();
            EXPECT_TRUE(live.waitFor([&] { return live.attributes() == after; })) << [&] {
                std::string differ;
                for (const auto& [file, value] : live.attributes())
                    if (after[file] != value) differ += fmt::format("{}: {:?} (was {:?})\n", file, value, after[file]);
                return differ;
            }();
            // No record left but of the modes still forced, and a helper still running says so.
            EXPECT_EQ(recordCount(), recordsKept);
            if (client && (end == End::lease || end == End::killThenStart)) {
                EXPECT_EQ(forced(), "");
                EXPECT_EQ(status("forcedRecords").empty(), unplaced.empty());
            }
            // Every restore it wrote was complete, but for the fan kept forced: none other
            // failed, none to be tried again.
            for (const auto& line : lines(readText(audit)))
                if (line.find("incomplete") != std::string::npos) {
                    EXPECT_TRUE((stuck && line.find(fmt::format("failed=[{}: ", *stuck)) != std::string::npos) ||
                                (!unplaced.empty() && line.find("failed=[record ") != std::string::npos))
                        << line;
                }
            std::printf("[ %s, %s ] forced [%s]; %zu attributes as before %.1f s after the ending; %d record(s) left\n",
                        shape.name, endName, forcedList(shape.forcible).c_str(), before.size(),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count(),
                        recordCount());
        }
    }
}
