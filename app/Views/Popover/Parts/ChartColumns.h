#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Models/HistoryPoint.h"

namespace vtl {

// The visible window of one history series, kept as the chart draws it: at most one point per
// pixel column. It follows the series by reading only the points appended since its last
// update, so a tick's work depends on the new points and the plot's width, never on how much
// history there is. The window is the span before the newest point on the continuous clock (it
// follows the data, not the clock, and a wall clock set back or forward moves nothing); the
// statistics and the peak are exact over the window's points.
class ChartColumns {
  public:
    struct Stats {
        double last = 0;
        double min = 0;
        double avg = 0;
        double max = 0;
    };

    // A column: the mean time and value of the points that fall into it.
    struct Column {
        TimePoint time{};
        double value = 0;
        std::size_t count = 0;
    };

    // A longer window, or a wider plot that allows finer columns, takes the series anew on
    // the next update; until then the window shows what it holds.
    void setWindowSeconds(double seconds);
    void setColumnLimit(std::size_t columns);
    double windowSeconds() const { return windowSeconds_; }

    // Brings the window up to `series`. Only the points after the last one taken are read when
    // `series` continues the series taken before; otherwise (cleared, replaced, a point older
    // than the newest taken) it is taken anew. True when the window changed.
    bool update(const HistorySeries& series);

    bool empty() const { return points_.empty(); }
    std::size_t pointCount() const { return points_.size(); }
    const HistoryPoint& first() const { return points_.front(); }
    const HistoryPoint& last() const { return points_.back(); }
    std::optional<Stats> stats() const;
    // The newest point holding the window's largest value.
    std::optional<HistoryPoint> peak() const;
    // What to draw, oldest first: every point while they fit the width, else column means.
    std::vector<Column> columns() const;

    // How many points the last update read (for tests of the incremental path).
    std::size_t lastUpdateReads() const { return lastReads_; }

  private:
    struct Bucket {
        std::int64_t key = 0;
        std::size_t count = 0;
        double sum = 0;
        double timeSum = 0;  // seconds after `origin_`, for the mean time
        TimePoint first{};   // the time of its first point, exact for a bucket of one
        double min = 0;
        double max = 0;
    };

    void rebuild(const HistorySeries& series);
    void append(const HistoryPoint& p);
    void dropBefore(TimePoint cutoff);
    void recomputeFront();
    void coarsenToFit();
    std::int64_t keyOf(TimePoint t) const;
    void add(Bucket& b, const HistoryPoint& p) const;

    double windowSeconds_ = 60;
    std::size_t columnLimit_ = 300;
    bool stale_ = true;
    bool ordered_ = true;  // times rise through the window
    int level_ = 0;        // a bucket spans 2^level milliseconds
    std::deque<HistoryPoint> points_;
    std::deque<Bucket> buckets_;
    TimePoint origin_{};
    // The last point taken and where it sat in the series, to find what came after it.
    std::optional<HistoryPoint> lastTaken_;
    std::size_t lastIndex_ = 0;
    std::size_t lastReads_ = 0;
};

}  // namespace vtl
