#include "fanhelper/PwmFanLoop.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/SMCFanKeys.h"
#include "shared/FanGiveUp.h"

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

// While holding, a fan whose duty is this far from where it last was must have changed its
// speed the same way by a share of it; a fan that fails that on this many settled readings in a
// row does not follow its pwm. Far enough for the flat stretch many fans have near their
// lowest speed, and more than one step of a chip with levels.
constexpr int kFollowSpan = 96;
constexpr double kFollowShare = 0.05;
constexpr double kFollowMinRPM = 50;
constexpr int kFollowVerdicts = 3;
// A duty that reads back this close to the one written is the chip's own rounding (a percent
// scale, say), not one of a few levels.
constexpr int kReadBackSlack = 3;
constexpr int kMaxLevels = 16;

std::string key(int fan, const char* suffix) { return smcfan::keyOrNone(fan, suffix); }

bool settled(double now, std::optional<double> previous) {
    return previous && std::fabs(now - *previous) <= std::max(0.03 * now, 20.0);
}

int levelDuty(int level, int levels) { return int(std::lround(level * double(PwmFanLoop::kFullDuty) / levels)); }

// The levels of a chip that read a written duty back as `read`: the fewest equal steps from 0 to
// full duty of which it is one. Nothing from 0 or full duty, which every chip has.
std::optional<int> levelsFrom(int read) {
    if (read <= kReadBackSlack || read >= PwmFanLoop::kFullDuty - kReadBackSlack) return std::nullopt;
    for (int n = 2; n <= kMaxLevels; ++n) {
        const double step = double(PwmFanLoop::kFullDuty) / n;
        if (std::fabs(std::round(read / step) * step - read) <= 2.0) return n;
    }
    return std::nullopt;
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
    f.written = duty;
    return std::nullopt;
}

void PwmFanLoop::readBack(int fan, Fan& f) {
    auto v = smc_.readNumber(key(fan, "Dc"));
    if (!v || !std::isfinite(*v)) return;
    const int read = int(std::lround(*v));
    Curve& c = curves_[fan];
    if (std::abs(read - f.written) <= kReadBackSlack) {
        // Kept as written, off every level: the chip has none (a record from a fan that did not
        // follow its duty said otherwise).
        if (c.levels) {
            bool onLevel = false;
            for (int level = 0; level <= *c.levels; ++level)
                onLevel = onLevel || std::abs(levelDuty(level, *c.levels) - f.written) <= kReadBackSlack;
            if (!onLevel) dropLevels(fan);
        }
        return;
    }
    if (read == f.duty) return;
    // Rounded to one of the chip's levels: that level is the duty the fan runs at. The levels
    // are kept with the fan's limits once the fan has answered its duty, so that the next start
    // knows them before any write.
    if (!c.levels) c.levels = levelsFrom(read);
    f.duty = read;
}

void PwmFanLoop::keepLevels(int fan) {
    Curve& c = curves_[fan];
    if (!c.levels || c.kept) return;
    c.kept = true;
    smc_.writeByte(key(fan, "Lv"), std::uint8_t(*c.levels));
}

void PwmFanLoop::dropLevels(int fan) {
    Curve& c = curves_[fan];
    c.levels.reset();
    if (c.kept) smc_.writeByte(key(fan, "Lv"), 0);
    c.kept = false;
}

std::optional<double> PwmFanLoop::speedAt(int fan, const Fan& f, int duty) const {
    std::map<int, double> points;
    if (auto it = curves_.find(fan); it != curves_.end()) points = it->second.speeds;
    for (const auto& [d, speed] : points)
        if (std::abs(d - duty) <= kReadBackSlack) return speed;
    // The limits where nothing better is known: the highest at full duty, the lowest at the
    // lowest level that was seen turning (or at the first level).
    if (f.max && !points.contains(kFullDuty)) points[kFullDuty] = *f.max;
    if (f.min) {
        auto c = curves_.find(fan);
        const int levels = c != curves_.end() && c->second.levels ? *c->second.levels : 0;
        const int lowest = f.minDuty > 0 ? f.minDuty : (levels > 0 ? levelDuty(1, levels) : 0);
        if (lowest > 0 && (points.empty() || points.begin()->first > lowest)) points.emplace(lowest, *f.min);
    }
    if (points.empty()) return std::nullopt;
    auto above = points.lower_bound(duty);
    if (above == points.begin()) return above->second;
    if (above == points.end()) return std::prev(above)->second;
    auto below = std::prev(above);
    const double share = double(duty - below->first) / double(above->first - below->first);
    return below->second + share * (above->second - below->second);
}

std::optional<int> PwmFanLoop::nearestLevel(int fan, const Fan& f) const {
    auto c = curves_.find(fan);
    if (c == curves_.end() || !c->second.levels) return std::nullopt;
    const int levels = *c->second.levels;
    std::optional<int> best;
    double bestError = 0;
    for (int level = 1; level <= levels; ++level) {
        const int duty = levelDuty(level, levels);
        auto speed = speedAt(fan, f, duty);
        // Never a level at which the fan stands still.
        if (!speed || *speed < kTurning) continue;
        // A level whose speed was seen is left for an estimated one only when that is clearly
        // nearer; between seen ones the nearer wins.
        const auto& seen = c->second.speeds;
        const bool known = std::any_of(seen.begin(), seen.end(),
                                       [&](const auto& p) { return std::abs(p.first - duty) <= kReadBackSlack; });
        const double error = std::fabs(*speed - f.target) + (known ? 0.0 : 0.02 * f.target);
        if (!best || error < bestError) {
            best = duty;
            bestError = error;
        }
    }
    return best;
}

int PwmFanLoop::firstDuty(int fan, const Fan& f, std::optional<double> speed) const {
    if (auto level = nearestLevel(fan, f)) return *level;
    return feedForward(f, speed);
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
        // A fan with levels goes straight to the nearest one and stays there.
        f.levelCorrected = false;
        if (auto level = nearestLevel(fan, f)) {
            f.trialFrom.reset();
            return setDuty(fan, f, *level);
        }
        // Straight to the duty the new target needs, keeping what the loop learnt on the old one;
        // a fan on trial goes there once it has answered.
        Fan old = f;
        old.target = before;
        const int learnt = f.trialFrom.value_or(f.duty) - feedForward(old, std::nullopt);
        const int duty = std::max(feedForward(f, std::nullopt) + learnt, std::max(f.minDuty, 1));
        if (f.trialFrom) {
            f.trialFrom = std::clamp(duty, 0, kFullDuty);
            return std::nullopt;
        }
        return setDuty(fan, f, duty);
    }
    Fan f;
    f.target = rpm;
    f.min = limit(fan, "Mn");
    f.max = limit(fan, "Mx");
    if (Curve& c = curves_[fan]; !c.levels) {
        auto levels = smc_.readByte(key(fan, "Lv"));
        if (levels && *levels >= 1 && *levels <= kMaxLevels) {
            c.levels = *levels;
            c.kept = true;
            // Levels are kept only with a fan's limits, once it answered its duty: levels alone
            // are what a fan that did not follow left. Dropped; the measurement finds any again.
            if (!f.min || !f.max || *f.max <= *f.min) dropLevels(fan);
        }
    }
    auto duty = smc_.readNumber(key(fan, "Dc"));
    f.duty = duty ? int(*duty) : 0;
    f.written = f.duty;
    if (!f.min || !f.max || *f.max <= *f.min) {
        // Nothing known of this fan yet: measured first, from full duty down.
        f.measuring = true;
        if (auto failure = setDuty(fan, f, kFullDuty)) return failure;
    } else {
        const auto speed = smc_.readNumber(key(fan, "Ac"));
        startHolding(fan, f, speed);
        // Where the chip had it: the first change of duty must move the fan.
        if (speed && std::isfinite(*speed)) f.anchor = std::make_pair(f.duty, *speed);
        if (auto failure = setDuty(fan, f, firstDuty(fan, f, speed))) return failure;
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

std::optional<int> PwmFanLoop::chipOf(int fan) {
    auto it = chips_.find(fan);
    if (it == chips_.end()) {
        auto chip = smc_.readByte(key(fan, "Ch"));
        it = chips_.emplace(fan, chip ? std::optional<int>(*chip) : std::nullopt).first;
    }
    return it->second;
}

bool PwmFanLoop::needsSteps(const std::set<int>& forced) {
    return holding() || std::any_of(forced.begin(), forced.end(), [&](int fan) { return chipOf(fan).has_value(); });
}

std::vector<PwmFanLoop::Event> PwmFanLoop::step(TimePoint now, const std::set<int>& forced) {
    std::vector<Event> events;
    for (auto it = fans_.begin(); it != fans_.end();) {
        const int fan = it->first;
        Fan& f = it->second;
        readBack(fan, f);
        auto speed = smc_.readNumber(key(fan, "Ac"));
        if (speed && !std::isfinite(*speed)) speed.reset();
        std::optional<Event> event = f.measuring ? measureStep(fan, f, speed) : holdStep(fan, f, speed, now);
        if (event) {
            events.push_back(*event);
            if (event->kind != Event::Kind::measured) {
                // What a fan that does not follow its duty showed tells nothing of the fan.
                if (event->kind == Event::Kind::doesNotFollow) curves_.erase(fan);
                it = fans_.erase(it);
                continue;
            }
        }
        if (it->second.answered) keepLevels(fan);
        ++it;
    }
    std::set<int> stillForced;
    for (int fan : forced)
        if (!std::any_of(events.begin(), events.end(),
                         [&](const Event& e) { return e.fan == fan && e.kind != Event::Kind::measured; }))
            stillForced.insert(fan);
    const std::size_t before = events.size();
    watch(now, stillForced, events);
    for (std::size_t i = before; i < events.size(); ++i) fans_.erase(events[i].fan);
    return events;
}

void PwmFanLoop::watch(TimePoint now, const std::set<int>& forced, std::vector<Event>& events) {
    std::set<int> chips;
    for (int fan : forced)
        if (auto chip = chipOf(fan)) chips.insert(*chip);
    std::map<int, Watched> watched;
    const int count = smc_.fanCount();
    for (int fan = 0; fan < count; ++fan) {
        const auto chip = chipOf(fan);
        // A held fan answers for itself (it stands still at its own duty).
        if (!chip || !chips.contains(*chip) || fans_.contains(fan)) continue;
        Watched w = watched_[fan];
        auto speed = smc_.readNumber(key(fan, "Ac"));
        if (speed && std::isfinite(*speed) && *speed >= kTurning) {
            w.turning = true;
            w.stillSince.reset();
        } else if (w.turning) {
            // Only a fan seen turning can be stopped: an empty header reads 0 all along.
            if (!w.stillSince) w.stillSince = now;
            if (now - *w.stillSince >= config_.stallAfter) {
                for (int other : forced) {
                    if (chipOf(other) != chip) continue;
                    events.push_back(Event{Event::Kind::neighbourStill, other,
                                           other == fan ? fmt::format("fan {} stands still while forced", fan)
                                                        : fangiveup::otherFanStill(fan, other),
                                           std::nullopt});
                }
                w = Watched{};
            }
        }
        watched[fan] = w;
    }
    watched_ = std::move(watched);
}

std::optional<PwmFanLoop::Event> PwmFanLoop::measureStep(int fan, Fan& f, std::optional<double> speed) {
    const double rpm = speed.value_or(0);
    ++f.probeReadings;
    const bool done = settled(rpm, f.previous) || f.probeReadings >= config_.settleReadings;
    f.previous = rpm;
    f.sinceChange.push_back(rpm);
    if (f.sinceChange.size() > 3) f.sinceChange.erase(f.sinceChange.begin());
    if (!done) return std::nullopt;
    // The duty as the chip runs it (a chip with levels rounds the one written), and the speed
    // the fan is heading for there: a lagging fan counts as settled a little short of it.
    const int duty = f.duty;
    curves_[fan].speeds[duty] = std::max(0.0, heading(f.sinceChange, rpm).value_or(rpm));
    if (f.levelProbes) return nextLevelProbe(fan, f, speed);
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
    // A chip with levels: each turning level not yet run at is run at once, so that a target
    // between two is set on the nearer by its speed, not by a guess.
    f.levelProbes.emplace();
    if (auto c = curves_.find(fan); c != curves_.end() && c->second.levels) {
        for (int level = 1; level < *c->second.levels; ++level) {
            const int d = levelDuty(level, *c->second.levels);
            const bool known = std::any_of(c->second.speeds.begin(), c->second.speeds.end(),
                                           [&](const auto& p) { return std::abs(p.first - d) <= kReadBackSlack; });
            if (d > f.minDuty && !known) f.levelProbes->push_back(d);
        }
    }
    return nextLevelProbe(fan, f, speed);
}

std::optional<PwmFanLoop::Event> PwmFanLoop::nextLevelProbe(int fan, Fan& f, std::optional<double> speed) {
    if (!f.levelProbes->empty()) {
        const int duty = f.levelProbes->back();
        f.levelProbes->pop_back();
        f.probeReadings = 0;
        f.previous.reset();
        if (auto failure = setDuty(fan, f, duty)) return Event{Event::Kind::writeFailed, fan, failure->text(), failure};
        return std::nullopt;
    }
    auto failure = smc_.writeRPM(key(fan, "Mn"), *f.min);
    if (!failure) failure = smc_.writeRPM(key(fan, "Mx"), *f.max);
    if (failure) return Event{Event::Kind::writeFailed, fan, failure->text(), failure};
    // It slowed from full duty to half: it follows its pwm.
    f.answered = true;
    startHolding(fan, f, speed);
    if (auto dutyFailure = setDuty(fan, f, firstDuty(fan, f, speed)))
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
        // Also where a chip rounded the duty written down to its level 0.
        if (f.duty > 0 || f.written > 0) {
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
    auto settledNow = settledAt(f.sinceChange, f.target);
    if (settledNow) curves_[fan].speeds[f.duty] = *settledNow;
    if (auto event = followCheck(fan, f, rpm, settledNow)) return event;
    if (f.trialFrom) {
        // On trial: nothing else moves the duty until the fan answers or is given up.
        if (!f.answered && !curves_[fan].levels) return std::nullopt;
        const int back = *f.trialFrom;
        f.trialFrom.reset();
        if (auto failure = setDuty(fan, f, back)) return Event{Event::Kind::writeFailed, fan, failure->text(), failure};
        return std::nullopt;
    }
    if (!f.answered && settledNow && !curves_[fan].levels) {
        // Not seen to answer its duty since it was forced, and near its target the loop's own
        // changes are small: moved by the span once, from where it settled, so that a fan
        // another pwm turns is told within seconds. Up, where a fan turns surely; a fan that
        // answers goes back at its first reading, before it gets there.
        f.trialFrom = f.duty;
        f.anchor = std::make_pair(f.duty, *settledNow);
        f.notFollowing = 0;
        const int trial = f.duty + kFollowSpan <= kFullDuty ? f.duty + kFollowSpan : f.duty - kFollowSpan;
        if (auto failure = setDuty(fan, f, trial))
            return Event{Event::Kind::writeFailed, fan, failure->text(), failure};
        return std::nullopt;
    }
    if (curves_[fan].levels) return levelStep(fan, f, settledNow);
    // Judged on where the fan is heading, not where it is: a lagging fan is not pushed twice.
    auto ahead = heading(f.sinceChange, f.target);
    if (!ahead) return std::nullopt;
    // How far the last change moved the fan, once it settled, teaches how far the next must go.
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

std::optional<PwmFanLoop::Event> PwmFanLoop::followCheck(int fan, Fan& f, double rpm, std::optional<double> settled) {
    // The first answer counts as soon as it shows, settled or not: only a verdict against the
    // fan waits for it to settle.
    if (!f.answered && f.anchor && std::abs(f.duty - f.anchor->first) >= kFollowSpan &&
        (rpm - f.anchor->second) * (f.duty > f.anchor->first ? 1 : -1) >=
            std::max(kFollowShare * f.anchor->second, kFollowMinRPM))
        f.answered = true;
    if (!settled) return std::nullopt;
    if (!f.anchor) {
        f.anchor = std::make_pair(f.duty, *settled);
        return std::nullopt;
    }
    const auto [duty, speed] = *f.anchor;
    const int span = f.duty - duty;
    if (std::abs(span) < kFollowSpan) {
        f.notFollowing = 0;
        return std::nullopt;
    }
    const double moved = (*settled - speed) * (span > 0 ? 1 : -1);
    if (moved >= std::max(kFollowShare * speed, kFollowMinRPM)) {
        f.anchor = std::make_pair(f.duty, *settled);
        f.notFollowing = 0;
        f.answered = true;
        return std::nullopt;
    }
    if (++f.notFollowing < kFollowVerdicts) return std::nullopt;
    return Event{Event::Kind::doesNotFollow, fan,
                 fmt::format("fan {} does not follow its pwm ({:.0f} RPM at duty {}, {:.0f} at duty {})", fan, speed,
                             duty, *settled, f.duty),
                 std::nullopt};
}

std::optional<PwmFanLoop::Event> PwmFanLoop::levelStep(int fan, Fan& f, std::optional<double> settled) {
    auto level = nearestLevel(fan, f);
    if (!level || std::abs(*level - f.duty) <= kReadBackSlack) return std::nullopt;
    // Levels just found (the duty written was not one): straight to the nearest.
    const bool placed = std::abs(f.written - f.duty) <= kReadBackSlack;
    if (placed) {
        // On the level chosen, whose speed is now known: moved once more only where another
        // level is clearly nearer, so that the fan never goes back and forth between two.
        if (!settled || f.levelCorrected) return std::nullopt;
        // As nearestLevel weighs them: a level whose speed was seen is taken when it is nearer
        // at all, an estimated one only when clearly nearer.
        auto there = speedAt(fan, f, *level);
        const auto& seen = curves_[fan].speeds;
        const bool known = std::any_of(seen.begin(), seen.end(),
                                       [&](const auto& p) { return std::abs(p.first - *level) <= kReadBackSlack; });
        const double margin = known ? 0.0 : 0.02 * f.target;
        if (!there || std::fabs(*there - f.target) >= std::fabs(*settled - f.target) - margin) return std::nullopt;
        f.levelCorrected = true;
    }
    if (auto failure = setDuty(fan, f, *level)) return Event{Event::Kind::writeFailed, fan, failure->text(), failure};
    return std::nullopt;
}

}  // namespace vtl
