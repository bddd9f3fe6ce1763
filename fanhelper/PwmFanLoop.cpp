#include "fanhelper/PwmFanLoop.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace vtl {

namespace {

// The duties a fan is measured at, from full down; the lowest one at which it still turns
// gives its lowest speed.
constexpr int kProbes[] = {PwmFanLoop::kFullDuty, 128, 96, 64, 48, 32, 24};
// Below this a tachometer's reading means a fan that stands still.
constexpr double kTurning = 50;
// A fan whose speed at half duty is not this much below its speed at full duty does not
// follow the duty it was given.
constexpr double kFollowDrop = 0.15;

std::string key(int fan, const char* suffix) { return fmt::format("F{}{}", fan, suffix); }

bool settled(double now, std::optional<double> previous) {
    return previous && std::fabs(now - *previous) <= std::max(0.03 * now, 20.0);
}

}  // namespace

bool PwmFanLoop::drivesByDuty(int fan) {
    return smc_.keyInfo(SMCKeyAccess::keyCode(key(fan, "Dc"))).has_value() &&
           !smc_.keyInfo(SMCKeyAccess::keyCode(key(fan, "Tg"))).has_value();
}

bool PwmFanLoop::measuring(int fan) const {
    auto it = fans_.find(fan);
    return it != fans_.end() && it->second.measuring;
}

std::optional<double> PwmFanLoop::limit(int fan, const char* suffix) {
    auto v = smc_.readNumber(key(fan, suffix));
    if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
    return v;
}

HelperSMC::WriteOutcome PwmFanLoop::setDuty(int fan, Fan& f, int duty) {
    duty = std::clamp(duty, 0, kFullDuty);
    if (auto failure = smc_.writeByte(key(fan, "Dc"), std::uint8_t(duty))) return failure;
    if (duty != f.duty) {
        f.settledBefore = settledAt(f.sinceChange, f.target);
        f.lastChange = duty - f.duty;
        f.sinceChange.clear();
    }
    f.duty = duty;
    return std::nullopt;
}

HelperSMC::WriteOutcome PwmFanLoop::hold(int fan, double rpm, TimePoint) {
    auto it = fans_.find(fan);
    if (it != fans_.end()) {
        Fan& f = it->second;
        double target = rpm;
        if (!f.measuring && f.min && f.max) target = std::clamp(rpm, *f.min, *f.max);
        if (target == f.target) return std::nullopt;
        f.lastSettled.reset();
        f.parked = false;
        f.gain = 0.8;
        f.previous.reset();
        const double before = f.target;
        f.target = target;
        if (f.measuring) return std::nullopt;
        // Straight to the duty the new target needs, keeping what the loop learnt on the old one.
        Fan old = f;
        old.target = before;
        const int learnt = f.duty - feedForward(old, std::nullopt);
        return setDuty(fan, f, std::max(feedForward(f, std::nullopt) + learnt, std::max(f.minDuty, 1)));
    }
    Fan f;
    f.target = rpm;
    f.min = limit(fan, "Mn");
    f.max = limit(fan, "Mx");
    auto duty = smc_.readNumber(key(fan, "Dc"));
    f.duty = duty ? int(*duty) : 0;
    if (!f.min || !f.max || *f.max <= *f.min) {
        // Nothing known of this fan yet: measured first, from full duty down.
        f.measuring = true;
        if (auto failure = setDuty(fan, f, kFullDuty)) return failure;
    } else {
        startHolding(fan, f, smc_.readNumber(key(fan, "Ac")));
        if (auto failure = setDuty(fan, f, feedForward(f, smc_.readNumber(key(fan, "Ac"))))) return failure;
    }
    fans_[fan] = f;
    return std::nullopt;
}

void PwmFanLoop::startHolding(int, Fan& f, std::optional<double>) {
    f.measuring = false;
    if (f.min && f.max) f.target = std::clamp(f.target, *f.min, *f.max);
    f.stoppedSince.reset();
    f.previous.reset();
}

int PwmFanLoop::feedForward(const Fan& f, std::optional<double> speed) const {
    if (f.min && f.max && f.minDuty > 0 && *f.max > *f.min) {
        // Between the measured points the speed is taken as linear in the duty.
        double share = (f.target - *f.min) / (*f.max - *f.min);
        return int(std::lround(f.minDuty + share * (kFullDuty - f.minDuty)));
    }
    // Limits from the chip but no measured duties: its lowest speed taken at a fifth of the duty.
    if (f.min && f.max && *f.max > *f.min) {
        double share = std::clamp((f.target - *f.min) / (*f.max - *f.min), 0.0, 1.0);
        return int(std::lround(kFullDuty * (0.2 + 0.8 * share)));
    }
    if (speed && *speed > kTurning && f.duty > 0) return int(std::lround(f.duty * f.target / *speed));
    return kFullDuty / 2;
}

std::vector<PwmFanLoop::Event> PwmFanLoop::step(TimePoint now) {
    std::vector<Event> events;
    for (auto it = fans_.begin(); it != fans_.end();) {
        const int fan = it->first;
        Fan& f = it->second;
        auto speed = smc_.readNumber(key(fan, "Ac"));
        if (speed && !std::isfinite(*speed)) speed.reset();
        std::optional<Event> event = f.measuring ? measureStep(fan, f, speed) : holdStep(fan, f, speed, now);
        if (event) {
            events.push_back(*event);
            if (event->kind != Event::Kind::measured) {
                it = fans_.erase(it);
                continue;
            }
        }
        ++it;
    }
    return events;
}

std::optional<PwmFanLoop::Event> PwmFanLoop::measureStep(int fan, Fan& f, std::optional<double> speed) {
    const double rpm = speed.value_or(0);
    ++f.probeReadings;
    const bool done = settled(rpm, f.previous) || f.probeReadings >= config_.settleReadings;
    f.previous = rpm;
    if (!done) return std::nullopt;
    const int duty = kProbes[f.probe];
    if (f.probe == 0) {
        if (rpm < kTurning)
            return Event{Event::Kind::doesNotFollow, fan,
                         fmt::format("fan {} does not turn at full duty of its pwm", fan), std::nullopt};
        f.fullSpeed = rpm;
    } else if (f.probe == 1 && f.fullSpeed - rpm < kFollowDrop * f.fullSpeed) {
        return Event{Event::Kind::doesNotFollow, fan,
                     fmt::format("fan {} does not follow its pwm ({:.0f} RPM at full duty, {:.0f} at half)", fan,
                                 f.fullSpeed, rpm),
                     std::nullopt};
    }
    const bool turning = rpm >= kTurning;
    if (turning) {
        f.lowestSpeed = rpm;
        f.lowestDuty = duty;
    }
    const bool last = f.probe + 1 >= std::size(kProbes);
    if (turning && !last) {
        ++f.probe;
        f.probeReadings = 0;
        f.previous.reset();
        if (auto failure = setDuty(fan, f, kProbes[f.probe]))
            return Event{Event::Kind::writeFailed, fan, failure->text(), failure};
        return std::nullopt;
    }
    // The lowest duty that still turns the fan is found (or the last one tried).
    f.min = std::floor(*f.lowestSpeed);
    f.max = std::floor(f.fullSpeed);
    f.minDuty = f.lowestDuty;
    auto failure = smc_.writeRPM(key(fan, "Mn"), *f.min);
    if (!failure) failure = smc_.writeRPM(key(fan, "Mx"), *f.max);
    if (failure) return Event{Event::Kind::writeFailed, fan, failure->text(), failure};
    startHolding(fan, f, speed);
    if (auto dutyFailure = setDuty(fan, f, feedForward(f, speed)))
        return Event{Event::Kind::writeFailed, fan, dutyFailure->text(), dutyFailure};
    return Event{Event::Kind::measured, fan,
                 fmt::format("fan {} measured: {:.0f} RPM at duty {}, {:.0f} RPM at full duty", fan, *f.min, f.minDuty,
                             *f.max),
                 std::nullopt};
}

std::optional<double> PwmFanLoop::settledAt(const std::vector<double>& readings, double target) {
    if (readings.size() < 2) return std::nullopt;
    const double r2 = readings[readings.size() - 2], r3 = readings.back();
    if (std::fabs(r3 - r2) > 0.02 * std::max(target, 1.0)) return std::nullopt;
    return (r2 + r3) / 2;
}

std::optional<double> PwmFanLoop::heading(const std::vector<double>& readings, double target) {
    // One reading tells nothing of the way it moves.
    if (readings.size() < 2) return std::nullopt;
    const double r2 = readings[readings.size() - 2], r3 = readings.back();
    const double step = r3 - r2;
    if (std::fabs(step) <= 0.02 * std::max(target, 1.0)) return r3;
    if (readings.size() < 3) return std::nullopt;
    const double before = r2 - readings[readings.size() - 3];
    // A lag shrinks each step by the same ratio; a fan not settling that way is waited for.
    if (before == 0 || (before > 0) != (step > 0)) return std::nullopt;
    const double ratio = std::clamp(step / before, 0.0, 0.6);
    return r3 + step * ratio / (1 - ratio);
}

double PwmFanLoop::dutyPerRPM(const Fan& f, double rpm) const {
    if (f.min && f.max && f.minDuty > 0 && *f.max > *f.min) return (kFullDuty - f.minDuty) / (*f.max - *f.min);
    // Only the chip's limits: the fan is taken to turn at its lowest speed from a fifth of the duty.
    if (f.min && f.max && *f.max > *f.min) return 0.8 * kFullDuty / (*f.max - *f.min);
    if (rpm > kTurning && f.duty > 0) return f.duty / rpm;
    return double(kFullDuty) / std::max(f.target, 1.0);
}

std::optional<PwmFanLoop::Event> PwmFanLoop::holdStep(int fan, Fan& f, std::optional<double> speed, TimePoint now) {
    if (!speed || *speed < kTurning) {
        if (f.duty > 0) {
            if (!f.stoppedSince) f.stoppedSince = now;
            if (now - *f.stoppedSince >= config_.stallAfter)
                return Event{Event::Kind::stalled, fan,
                             fmt::format("fan {} stands still at duty {} of {}", fan, f.duty, kFullDuty),
                             std::nullopt};
        }
    } else {
        f.stoppedSince.reset();
    }
    const double rpm = speed.value_or(0);
    f.sinceChange.push_back(rpm);
    if (f.sinceChange.size() > 3) f.sinceChange.erase(f.sinceChange.begin());
    // Judged on where the fan is heading, not where it is: a lagging fan is not pushed twice.
    auto ahead = heading(f.sinceChange, f.target);
    if (!ahead) return std::nullopt;
    // How far the last change moved the fan, once it settled, teaches how far the next must go.
    auto settledNow = settledAt(f.sinceChange, f.target);
    if (f.settledBefore && settledNow && f.lastChange != 0 &&
        std::fabs(*settledNow - *f.settledBefore) > 0.02 * f.target) {
        double learnt = std::fabs(f.lastChange / (*settledNow - *f.settledBefore));
        double prior = dutyPerRPM(f, rpm);
        f.learntSlope = std::clamp(learnt, prior / 3, prior * 3);
        f.settledBefore.reset();
    }
    const double error = f.target - *ahead;
    if (std::fabs(error) <= 0.025 * f.target) return std::nullopt;
    // Left at the nearer side of a target it cannot hit, unless it drifted off.
    if (f.parked && std::fabs(error) <= 0.1 * f.target) return std::nullopt;
    f.parked = false;
    if (f.lastSettled && (f.lastSettled->second > 0) != (error > 0)) {
        // Crossed the target: smaller steps from here; a crossing on the smallest step is a
        // fan that has no speed in between.
        if (std::abs(f.lastSettled->first - f.duty) <= 2) {
            f.parked = true;
            const int nearer = std::fabs(f.lastSettled->second) < std::fabs(error) ? f.lastSettled->first : f.duty;
            f.lastSettled.reset();
            if (nearer == f.duty) return std::nullopt;
            if (auto failure = setDuty(fan, f, nearer))
                return Event{Event::Kind::writeFailed, fan, failure->text(), failure};
            return std::nullopt;
        }
        f.gain = std::max(f.gain / 2, 0.1);
    }
    f.lastSettled = std::make_pair(f.duty, error);
    int change = int(std::lround(f.gain * error * (f.learntSlope ? *f.learntSlope : dutyPerRPM(f, rpm))));
    if (change == 0) change = error > 0 ? 1 : -1;
    change = std::clamp(change, -config_.maxStep, config_.maxStep);
    const int floor = std::max(f.minDuty, 1);
    const int duty = std::clamp(f.duty + change, floor, kFullDuty);
    if (duty == f.duty) return std::nullopt;
    if (auto failure = setDuty(fan, f, duty)) return Event{Event::Kind::writeFailed, fan, failure->text(), failure};
    return std::nullopt;
}

}  // namespace vtl
