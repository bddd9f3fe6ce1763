#pragma once
// Fans behind a hwmon fixture tree, moved in virtual time: each fan's speed follows the duty of
// the pwm output wired to it with a lag (first order), stands still below its stall duty, and
// is written to its fanN_input as a driver would show it. Outputs in automatic mode run at the
// chip's own duty; mode 0 is full speed. Some drivers know only a few fan levels: the duty is
// then rounded to one of them, and reads back as that level's. A fan can be made to seize (its speed drops to 0 whatever the
// duty). A chip can keep its automatic mode (pwmN_enable takes a write and goes back to the mode
// it had, so the chip drives its own duty). The chip's folder can move (a driver reloaded as
// another hwmonN). Readings waver by about a percent. The model steps on the test's manual executor.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/async/ManualExecutor.h"
#include "platform/linux/SysFs.h"

namespace vtl::test {

struct ModelFan {
    int fan;           // fanN_input
    int pwm;           // the pwmN that drives it (another fan's number when cross-wired)
    double minRPM;     // at the stall duty
    double maxRPM;     // at full duty
    int stallDuty;     // below this it stands still
    int autoDuty;      // what the chip drives in its automatic mode
    int levels = 0;    // 0: any duty; else the driver's fan levels (duty rounded to one of them)
    double tau = 1.5;  // seconds
    double rpm = 0;
    bool seized = false;
    bool keepsMode = false;  // its pwm's chip goes back to `ownMode` whatever is written
    long ownMode = 0;        // the pwm's mode as the chip had it at the start
};

class FanModel {
  public:
    static constexpr Duration kStep = std::chrono::milliseconds(250);

    FanModel(ManualExecutor& exec, std::filesystem::path chip, std::vector<ModelFan> fans)
        : exec_(exec), chip_(std::move(chip)), fans_(std::move(fans)) {
        for (auto& f : fans_) f.ownMode = readInt("pwm" + std::to_string(f.pwm) + "_enable");
        for (auto& f : fans_) {
            f.rpm = speedAt(f, duty(f));
            write("fan" + std::to_string(f.fan) + "_input", f.rpm);
        }
        arm();
    }
    ~FanModel() { exec_.cancel(timer_); }

    ModelFan& fan(int n) {
        return *std::find_if(fans_.begin(), fans_.end(), [&](const ModelFan& f) { return f.fan == n; });
    }
    double rpm(int n) { return fan(n).rpm; }
    // The driver was reloaded: the chip's attributes are in another folder now.
    void moveTo(std::filesystem::path chip) { chip_ = std::move(chip); }

    // The duty a fan with levels runs at for a duty written: its level's, as the driver reads it back.
    static int levelDuty(const ModelFan& f, int duty) {
        if (f.levels <= 1) return duty;
        int level = (duty * (f.levels - 1) + 127) / 255;
        return level * 255 / (f.levels - 1);
    }
    // The speed a fan settles at for a duty.
    static double speedAt(const ModelFan& f, int duty) {
        if (f.seized) return 0;
        duty = levelDuty(f, duty);
        if (duty < f.stallDuty) return 0;
        // Fans speed up less than linearly with their duty.
        double share = double(duty - f.stallDuty) / double(255 - f.stallDuty);
        return f.minRPM + (f.maxRPM - f.minRPM) * std::pow(share, 0.8);
    }

  private:
    long readInt(const std::string& name) const { return long(sysfs::readInt(chip_ / name).value_or(-1)); }
    void write(const std::string& name, double v) const {
        std::ofstream(chip_ / name) << std::lround(v) << "\n";
    }

    // The duty the output drives now; automatic modes write their own duty back, as chips do.
    int duty(const ModelFan& f) const {
        const std::string pwm = "pwm" + std::to_string(f.pwm);
        long mode = readInt(pwm + "_enable");
        if (f.keepsMode && mode != f.ownMode) {
            write(pwm + "_enable", double(f.ownMode));
            mode = f.ownMode;
        }
        if (mode == 1) {
            const int written = int(std::clamp(readInt(pwm), 0L, 255L));
            // A driver with levels reads the duty back as the level's.
            const int level = levelDuty(f, written);
            if (level != written) write(pwm, level);
            return level;
        }
        const ModelFan* owner = &f;
        for (const auto& other : fans_)
            if (other.fan == f.pwm) owner = &other;
        int d = mode == 0 ? 255 : owner->autoDuty;
        write(pwm, d);
        return d;
    }

    void stepAll() {
        const double dt = std::chrono::duration<double>(kStep).count();
        for (auto& f : fans_) {
            double target = speedAt(f, duty(f));
            f.rpm += (target - f.rpm) * (1 - std::exp(-dt / f.tau));
            // A tachometer shows no speed this low: the fan has stopped.
            if (target == 0 && f.rpm < 150) f.rpm = 0;
            // A tachometer's reading wavers by about a percent.
            noise_ = noise_ * 1103515245u + 12345u;
            double wobble = (double((noise_ >> 16) % 2001) / 1000.0 - 1.0) * 0.01;
            write("fan" + std::to_string(f.fan) + "_input", f.rpm * (1 + wobble));
        }
        arm();
    }
    void arm() {
        timer_ = exec_.postAfter(kStep, [this] { stepAll(); });
    }

    ManualExecutor& exec_;
    std::filesystem::path chip_;
    std::vector<ModelFan> fans_;
    TimerId timer_{};
    std::uint32_t noise_ = 1;
};

}  // namespace vtl::test
