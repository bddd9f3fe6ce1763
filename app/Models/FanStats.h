#pragma once
#include <optional>
#include <vector>

#include "Models/FanReading.h"
#include "platform/async/Clock.h"

namespace vtl {

struct FanStats {
    std::vector<FanReading> fans;
    WallTime timestamp{};

    bool operator==(const FanStats&) const = default;

    // The highest current speed; empty without fans or while their speeds are unknown.
    std::optional<int> maxRPM() const;
    // Mean of each fan's position between its minimum and maximum speed (clamped to 0 ... 1),
    // over the fans with a known speed that report both limits with min < max; empty when none does.
    std::optional<double> averageLoad() const;

    // The same fans, their speeds and targets unknown: what a reading that stopped leaves.
    FanStats withSpeedsUnknown() const;

    // No fans. Created once, on first use, stamped with that moment of `clock`.
    static const FanStats& empty(const Clock& clock) {
        static const FanStats value{{}, clock.wallNow()};
        return value;
    }
};

inline std::optional<int> FanStats::maxRPM() const {
    std::optional<int> best;
    for (const auto& f : fans)
        if (f.currentRPM && (!best || *f.currentRPM > *best)) best = f.currentRPM;
    return best;
}

inline std::optional<double> FanStats::averageLoad() const {
    double sum = 0;
    int count = 0;
    for (const auto& f : fans) {
        if (!f.currentRPM || !f.minRPM || !f.maxRPM || *f.minRPM >= *f.maxRPM) continue;
        int lo = *f.minRPM, hi = *f.maxRPM;
        int clamped = *f.currentRPM < lo ? lo : (*f.currentRPM > hi ? hi : *f.currentRPM);
        sum += (static_cast<double>(clamped) - lo) / (static_cast<double>(hi) - lo);
        ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

inline FanStats FanStats::withSpeedsUnknown() const {
    FanStats out = *this;
    for (auto& f : out.fans) {
        f.currentRPM.reset();
        f.targetRPM.reset();
    }
    return out;
}

}  // namespace vtl
