#pragma once
#include <vector>

#include "platform/async/Clock.h"

namespace vtl {

// One sampled value of a series; a series is oldest first. A point is placed by `time`, when it
// was taken on the continuous clock, which no setting of the wall clock moves: the series'
// order, its window and the charts follow it, so they show the last minutes as they happened
// whatever the wall clock did. `wall` is the wall clock's time then, for what the user reads
// as a date (the history export).
struct HistoryPoint {
    TimePoint time{};
    WallTime wall{};
    double value = 0;

    bool operator==(const HistoryPoint&) const = default;
};

using HistorySeries = std::vector<HistoryPoint>;

// The points at or after (last time - window), in their order; every point is tested, so
// out-of-order points are judged one by one. The series is not changed.
HistorySeries trimmed(const HistorySeries& series, double windowSeconds);

// Appends `point`, then drops the points before (point's time - window), but only once at
// least `slack` of them have gathered, in one range removal: the front of the series moves
// once per `slack` appends rather than on every append.
void appendTrimmed(HistorySeries& series, HistoryPoint point, double windowSeconds, int slack);

}  // namespace vtl
