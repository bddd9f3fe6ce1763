// Fans driven by their pwm duty, on hwmon trees laid out as the drivers do (nct6775, it87,
// thinkpad_acpi, dell-smm-hwmon, amdgpu), with a model of the fans behind them, in virtual time:
// the helper measures a fan once, holds a target by a loop on the duty, gives up a fan that
// does not follow or stands still, and hands every fan back to the exact mode it had.
#include <gtest/gtest.h>

#include <cstdio>

#include "FanHelperTestSupport.h"
#include "FanModel.h"
#include "fanhelper/FanHelperService.h"
#include "platform/SysctlProvider.h"
#include "platform/linux/LinuxHwmonSMCService.h"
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

    explicit Bench(const Driver& d) {
        std::filesystem::copy(std::filesystem::path(VTL_FIXTURES) / d.fixture, dir.path,
                              std::filesystem::copy_options::recursive);
        chip = dir.path / "sys" / "class" / "hwmon" / d.hwmon;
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
            ASSERT_TRUE(b.run(90s, [&] { return b.audited(fmt::format("fan {} measured", fan)); }, {{fan, 1000}}));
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
    // Handed back by the application itself, it may be tried again.
    EXPECT_TRUE(b.write("F2Md", 0).ok);
    EXPECT_TRUE(b.write("F2Md", 1).ok);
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

// The real helper over each tree: a signal, or a kill followed by a new start or by the unit's
// restore-only stop hook, leaves every pwm in exactly the mode it had before.
TEST(PwmFanControlDaemon, SignalsAndKillsLeaveEveryPwmInItsOwnMode) {
    enum class End { sigterm, killThenStart, killThenRestoreOnly };
    for (const auto& d : drivers()) {
        for (End end : {End::sigterm, End::killThenStart, End::killThenRestoreOnly}) {
            SCOPED_TRACE(std::string(d.name) + " " + std::to_string(int(end)));
            TempDir dir;
            std::filesystem::copy(std::filesystem::path(VTL_FIXTURES) / d.fixture, dir.path,
                                  std::filesystem::copy_options::recursive);
            const auto chip = dir.path / "sys" / "class" / "hwmon" / d.hwmon;
            auto value = [&](const std::string& name) {
                auto text = readText(chip / name);
                return text.substr(0, text.find('\n'));
            };
            std::map<std::string, std::string> before;
            for (int n : d.pwms) before[fmt::format("pwm{}_enable", n)] = value(fmt::format("pwm{}_enable", n));
            const auto socket = dir.path / "sock" / "helper.sock";
            std::vector<std::string> args = {"--socket",     socket.string(), "--audit-log",
                                             (dir.path / "audit.log").string(), "--allow-uid",
                                             std::to_string(::getuid()), "--hwmon-root", dir.path.string()};
            auto daemon = std::make_unique<DaemonProcess>(args);
            std::unique_ptr<BlockingClient> client;
            ASSERT_TRUE(waitFor([&] {
                client = BlockingClient::connect(socket);
                return client && client->ping() == kPingAnswer;
            }));
            for (int n : d.pwms) ASSERT_TRUE(client->write(fmt::format("F{}Md", n - 1), 1)->ok) << n;
            ASSERT_TRUE(client->write(fmt::format("F{}Tg", d.fan), 1000)->ok);
            EXPECT_EQ(value(fmt::format("pwm{}_enable", d.fanNumber)), "1");
            client.reset();
            if (end == End::sigterm) {
                daemon->signal(SIGTERM);
                ASSERT_TRUE(daemon->waitExit());
            } else {
                daemon->signal(SIGKILL);
                ASSERT_TRUE(daemon->waitExit());
                EXPECT_EQ(value(fmt::format("pwm{}_enable", d.fanNumber)), "1");
                if (end == End::killThenStart) {
                    daemon = std::make_unique<DaemonProcess>(args);
                    ASSERT_TRUE(waitFor([&] {
                        client = BlockingClient::connect(socket);
                        return client && client->ping() == kPingAnswer;
                    }));
                    client.reset();
                } else {
                    DaemonProcess restore({"--restore-only", "--hwmon-root", dir.path.string()});
                    auto status = restore.waitExit();
                    ASSERT_TRUE(status);
                    EXPECT_EQ(WEXITSTATUS(*status), 0);
                }
            }
            for (const auto& [file, mode] : before) EXPECT_EQ(value(file), mode.empty() ? d.restoredAs : mode) << file;
        }
    }
}
