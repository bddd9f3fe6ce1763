#pragma once
// Holds a speed on fans that are driven by their pwm duty (most Linux chips have no speed
// target of their own): about once a period it reads the fan's speed and moves the duty by a
// bounded step toward the target. A fan forced for the first time without known limits is
// measured first: full duty for its highest speed, then lower duties down to the lowest that
// still turns it. A fan whose speed does not follow its duty (the board wires that pwm to
// another fan), measured or not, is given up; so is a fan that stands still at a non-zero duty
// for `stallAfter`. A fan not measured since it was forced is tried once where it first settles:
// its duty moved up by a span for a reading, which a fan that follows answers at once. While any fan of a chip is forced, the chip's other fans are watched too:
// one that stood still that long gives up the chip's forced fans, since a pwm of theirs may
// drive it. A fan whose chip knows only a few levels (the duty reads back rounded to one of
// them) is set at once to the level whose speed is nearest its target, and left there. Only what
// a fan that answered its duty showed is kept in its record; a record the fan contradicts is
// dropped.
// Giving a fan up is the caller's to carry out (back to automatic, and said so). Used on the
// fan helper's queue only.
#include <map>
#include <optional>
#include <set>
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
        enum class Kind { measured, doesNotFollow, stalled, neighbourStill, writeFailed };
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
    // There is something to step: a held fan, or a forced fan whose chip is known (to watch).
    bool needsSteps(const std::set<int>& forced);

    // One reading per held fan, and per other fan of a chip with a fan in `forced`. The fans of
    // the returned measured-events go on being held; those of the other events are not.
    std::vector<Event> step(TimePoint now, const std::set<int>& forced = {});

  private:
    // What is known of a fan's speed at each duty, as its chip reads the duty back; kept while
    // the helper runs, also after the fan was handed back.
    struct Curve {
        // The duty reads back rounded to k * 255 / levels (k = 0 ... levels).
        std::optional<int> levels;
        // The levels are in the fan's record (stored, or read from there).
        bool kept = false;
        std::map<int, double> speeds;
    };
    struct Fan {
        double target = 0;
        int duty = 0;
        // The duty last written, to compare with the one read back.
        int written = 0;
        bool measuring = false;
        // Measuring: the duties tried from full down, the one under way and its readings.
        std::size_t probe = 0;
        int probeReadings = 0;
        std::optional<double> previous;
        double fullSpeed = 0;
        std::optional<double> lowestSpeed;
        int lowestDuty = 0;
        // Measuring a fan with levels, once the duties above are done: the levels still to run at.
        std::optional<std::vector<int>> levelProbes;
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
        // A duty and the speed the fan had there: once the duty is far from it, the speed must
        // have moved the same way, or the fan does not follow its pwm.
        std::optional<std::pair<int, double>> anchor;
        int notFollowing = 0;
        // Seen to answer its duty since it was forced: measured, or moved by a change of the span.
        bool answered = false;
        // On trial (moved by the span to see it answer): the duty it goes back to.
        std::optional<int> trialFrom;
        // A fan with levels: moved once more after the level first chosen was reached.
        bool levelCorrected = false;
    };
    struct Watched {
        bool turning = false;
        std::optional<TimePoint> stillSince;
    };

    std::optional<Event> measureStep(int fan, Fan& f, std::optional<double> speed);
    // The next level to measure at, or the end of the measurement.
    std::optional<Event> nextLevelProbe(int fan, Fan& f, std::optional<double> speed);
    std::optional<Event> holdStep(int fan, Fan& f, std::optional<double> speed, TimePoint now);
    std::optional<Event> followCheck(int fan, Fan& f, double rpm, std::optional<double> settled);
    std::optional<Event> levelStep(int fan, Fan& f, std::optional<double> settled);
    void watch(TimePoint now, const std::set<int>& forced, std::vector<Event>& events);
    // Takes the duty the chip reads back; a rounded one tells its levels, and one read back as
    // written off every level known says there are none.
    void readBack(int fan, Fan& f);
    // Stores the levels of a fan seen to answer its duty: only such a fan's duty tells them (a
    // chip that kept its automatic mode reads back its own duty, of no level).
    void keepLevels(int fan);
    void dropLevels(int fan);
    // The level duty whose speed is nearest the target, when the fan's levels are known.
    std::optional<int> nearestLevel(int fan, const Fan& f) const;
    std::optional<double> speedAt(int fan, const Fan& f, int duty) const;
    // Where the fan's speed is heading after the readings since the last change (first order).
    static std::optional<double> heading(const std::vector<double>& readings, double target);
    // The speed the fan has settled at, if it has.
    static std::optional<double> settledAt(const std::vector<double>& readings, double target);
    double dutyPerRPM(const Fan& f, double rpm) const;
    void startHolding(int fan, Fan& f, std::optional<double> speed);
    int feedForward(const Fan& f, std::optional<double> speed) const;
    // The feed-forward duty, or on a fan with levels the nearest level.
    int firstDuty(int fan, const Fan& f, std::optional<double> speed) const;
    HelperSMC::WriteOutcome setDuty(int fan, Fan& f, int duty);
    std::optional<double> limit(int fan, const char* suffix);
    std::optional<int> chipOf(int fan);

    HelperSMC& smc_;
    Config config_;
    std::map<int, Fan> fans_;
    std::map<int, Curve> curves_;
    std::map<int, std::optional<int>> chips_;
    std::map<int, Watched> watched_;
};

}  // namespace vtl
