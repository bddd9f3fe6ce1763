#pragma once
#include <vector>

#include "platform/async/Clock.h"

namespace vtl {

// One sampled value of a series; a series is oldest first, identified point by point by the
// timestamp.
struct HistoryPoint {
    WallTime timestamp{};
    double value = 0;

    bool operator==(const HistoryPoint&) const = default;

    WallTime id() const { return timestamp; }
};

using HistorySeries = std::vector<HistoryPoint>;

// The points at or after (last timestamp - window), in their order; every point is tested, so
// out-of-order points are judged one by one. The series is not changed.
HistorySeries trimmed(const HistorySeries& series, double windowSeconds);

// Appends `point`, then drops the points before (point's timestamp - window), but only once at
// least `slack` of them have gathered, in one range removal: the front of the series moves
// once per `slack` appends rather than on every append.
void appendTrimmed(HistorySeries& series, HistoryPoint point, double windowSeconds, int slack);

}  // namespace vtl
