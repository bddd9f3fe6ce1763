#pragma once
// Holds a speed on fans that are driven by their pwm duty (most Linux chips have no speed
// target of their own): about once a period it reads the fan's speed and moves the duty by a
// bounded step toward the target. A fan forced for the first time without known limits is
// measured first: full duty for its highest speed, then lower duties down to the lowest that
// still turns it; a fan whose speed does not follow its duty (the board wires that pwm to
// another fan) is given up. A fan that stands still at a non-zero duty for `stallAfter` is
// given up too. Giving a fan up is the caller's to carry out (back to automatic, and said so).
// Used on the fan helper's queue only.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fanhelper/HelperSMC.h"
#include "platform/async/Clock.h"

namespace vtl {

struct PwmFanLoopConfig {
    Duration period = std::chrono::seconds(1);
    Duration stallAfter = std::chrono::seconds(5);
    // The largest change of duty per reading while holding (of 255).
    int maxStep = 24;
    // Readings at most per measured duty before it counts as settled.
    int settleReadings = 8;
};

class PwmFanLoop {
  public:
    using Config = PwmFanLoopConfig;
    static constexpr int kFullDuty = 255;

    struct Event {
        enum class Kind { measured, doesNotFollow, stalled, writeFailed };
        Kind kind;
        int fan;
        std::string text;
        HelperSMC::WriteOutcome error;  // writeFailed
    };

    PwmFanLoop(HelperSMC& smc, Config config = Config()) : smc_(smc), config_(config) {}

    // The fan has a duty and no speed target of its own.
    bool drivesByDuty(int fan);
    // Starts holding `rpm` on a fan already in manual mode, or moves its target.
    HelperSMC::WriteOutcome hold(int fan, double rpm, TimePoint now);
    void release(int fan) { fans_.erase(fan); }
    void releaseAll() { fans_.clear(); }
    bool holding() const { return !fans_.empty(); }
    bool holds(int fan) const { return fans_.contains(fan); }
    bool measuring(int fan) const;
    const Config& config() const { return config_; }

    // One reading per held fan. The fans of the returned measured-events go on being held;
    // those of the other events are no longer held.
    std::vector<Event> step(TimePoint now);

  private:
    struct Fan {
        double target = 0;
        int duty = 0;
        bool measuring = false;
        // Measuring: the duties tried from full down, the one under way and its readings.
        std::size_t probe = 0;
        int probeReadings = 0;
        std::optional<double> previous;
        double fullSpeed = 0;
        std::optional<double> lowestSpeed;
        int lowestDuty = 0;
        // Known limits, and the duty below which the fan stops (0 when not measured).
        std::optional<double> min, max;
        int minDuty = 0;
        std::optional<TimePoint> stoppedSince;
        // The last settled reading while holding: a fan with a few fixed levels crosses its
        // target from one side to the other; it is then left at the nearer of the two.
        std::optional<std::pair<int, double>> lastSettled;  // duty, error
        bool parked = false;
        double gain = 0.8;
        // Readings since the duty last changed (a fan follows with a lag), and the speed it was
        // heading for before that change.
        std::vector<double> sinceChange;
        std::optional<double> settledBefore;
        int lastChange = 0;
        // Duty per RPM as the fan answered the last change; nothing until it has answered one.
        std::optional<double> learntSlope;
    };

    std::optional<Event> measureStep(int fan, Fan& f, std::optional<double> speed);
    std::optional<Event> holdStep(int fan, Fan& f, std::optional<double> speed, TimePoint now);
    // Where the fan's speed is heading after the readings since the last change (first order).
    static std::optional<double> heading(const std::vector<double>& readings, double target);
    // The speed the fan has settled at, if it has.
    static std::optional<double> settledAt(const std::vector<double>& readings, double target);
    double dutyPerRPM(const Fan& f, double rpm) const;
    void startHolding(int fan, Fan& f, std::optional<double> speed);
    int feedForward(const Fan& f, std::optional<double> speed) const;
    HelperSMC::WriteOutcome setDuty(int fan, Fan& f, int duty);
    std::optional<double> limit(int fan, const char* suffix);

    HelperSMC& smc_;
    Config config_;
    std::map<int, Fan> fans_;
};

}  // namespace vtl
