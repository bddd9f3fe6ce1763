/*
 * Keeps time series to a trailing window on the continuous clock. trimmed copies the points inside
 * the window, while appendTrimmed edits the series in place and defers its erasing.
 */
#include "Models/HistoryPoint.h"

#include <algorithm>

namespace vtl {

HistorySeries trimmed(const HistorySeries& series, double windowSeconds) {
    HistorySeries out;
    if (series.empty()) return out;
    const TimePoint cutoff = series.back().time - seconds(windowSeconds);
    out.reserve(series.size());
    std::copy_if(series.begin(), series.end(), std::back_inserter(out),
                 [&](const HistoryPoint& p) { return p.time >= cutoff; });
    return out;
}

void appendTrimmed(HistorySeries& series, HistoryPoint point, double windowSeconds, int slack) {
    const TimePoint cutoff = point.time - seconds(windowSeconds);
    series.push_back(point);
    // If the front is already inside the window, nothing is stale and the scan is skipped.
    if (!(series.front().time < cutoff)) return;
    auto firstFresh =
        std::find_if(series.begin(), series.end(), [&](const HistoryPoint& p) { return p.time >= cutoff; });
    if (firstFresh == series.end()) {
        // Only a negative window puts even the new point before the cutoff.
        series.erase(series.begin(), series.end() - 1);
        return;
    }
    const auto stale = firstFresh - series.begin();
    // For example, with slack 10, nine stale points stay at the front until a tenth gathers, and
    // then all ten go at once.
    if (stale >= slack) series.erase(series.begin(), firstFresh);
}

}  // namespace vtl
