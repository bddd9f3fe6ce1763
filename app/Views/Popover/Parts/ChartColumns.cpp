/*
 * Keeps the visible window of one history series as two deques: the points themselves, and buckets
 * that each sum a run of adjacent points sharing a key (their millisecond time shifted right by
 * level_). update either appends only the points after lastTaken_ or rebuilds from a trimmed copy
 * of the series. Both paths then cut points older than the window and merge buckets pairwise until
 * they fit columnLimit_. stats and columns read only the buckets, while peak and recomputeFront
 * also walk points_, which works because the bucket counts add up to the number of points in
 * order.
 */
#include "Views/Popover/Parts/ChartColumns.h"

#include <algorithm>
#include <chrono>

namespace vtl {

namespace {
// The highest level coarsenToFit may reach: a bucket then spans 2^62 milliseconds, and the shift
// in keyOf stays inside a 64-bit key.
constexpr int kMaxLevel = 62;
}

void ChartColumns::setWindowSeconds(double seconds) {
    if (seconds == windowSeconds_) return;
    // A shorter window can be cut at once; a longer one needs the series' older points.
    if (seconds < windowSeconds_ && ordered_ && !points_.empty())
        dropBefore(points_.back().time - vtl::seconds(seconds));
    // Any change marks the window stale, so the next update rebuilds from the full series; a
    // longer window gets its older points only that way.
    windowSeconds_ = seconds;
    // Set even after a cut: going from 300 to 60 seconds keeps only the minute before the newest
    // point at once, and the next update still rebuilds.
    stale_ = true;
}

void ChartColumns::setColumnLimit(std::size_t columns) {
    // A limit of zero is raised to one, so coarsenToFit always has a reachable target.
    columns = std::max<std::size_t>(columns, 1);
    if (columns == columnLimit_) return;
    columnLimit_ = columns;
    // A narrower plot merges at once; only a wider one waits for a rebuild to split buckets again.
    coarsenToFit();
    // A wider plot could show finer columns: the next update takes the series anew.
    if (level_ > 0) stale_ = true;
}

std::int64_t ChartColumns::keyOf(TimePoint t) const {
    // Floors to whole milliseconds since the epoch, then drops level_ low bits: at level 3, times
    // from 1000 to 1007 ms all get key 125.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms >> level_;
}

void ChartColumns::add(Bucket& b, const HistoryPoint& p) const {
    // The first point of a bucket sets its min, max and exact time; later ones only widen min and
    // max.
    if (b.count == 0) {
        b.min = b.max = p.value;
        b.first = p.time;
    } else {
        b.min = std::min(b.min, p.value);
        b.max = std::max(b.max, p.value);
    }
    ++b.count;
    b.sum += p.value;
    // Offsets from origin_ rather than absolute times keep the sum small enough for a precise mean
    // time.
    b.timeSum += toSeconds(p.time - origin_);
}

void ChartColumns::append(const HistoryPoint& p) {
    points_.push_back(p);
    const std::int64_t key = keyOf(p.time);
    // A new bucket opens whenever the key differs from the last one, so a point out of order opens
    // another bucket instead of joining an older one, and every bucket stays a run of adjacent
    // points.
    if (buckets_.empty() || buckets_.back().key != key) buckets_.push_back(Bucket{key});
    add(buckets_.back(), p);
}

bool ChartColumns::update(const HistorySeries& series) {
    // Counts the points this call reads; a rebuild sets it to the size of the whole series.
    lastReads_ = 0;
    // An empty series clears everything and reports a change only when there were points to clear.
    if (series.empty()) {
        const bool had = !points_.empty();
        points_.clear();
        buckets_.clear();
        lastTaken_.reset();
        stale_ = false;
        return had;
    }
    // The incremental path needs no pending stale flag, a window whose times rise, and a
    // remembered last point.
    if (!stale_ && ordered_ && lastTaken_) {
        std::optional<std::size_t> at;
        // The fast case: the last point taken still sits at the same index, as when the series
        // only grew at its end.
        if (lastIndex_ < series.size() && series[lastIndex_] == *lastTaken_) {
            at = lastIndex_;
        } else {
            // The series dropped old points from its front: the last point taken moved forward.
            for (std::size_t i = std::min(lastIndex_, series.size()); i-- > 0;)
                if (series[i] == *lastTaken_) {
                    at = i;
                    break;
                }
        }
        if (at) {
            // For example, with lastIndex_ 9 and a series now 12 long, indexes 10 and 11 are
            // appended and lastReads_ ends at 2.
            for (std::size_t i = *at + 1; i < series.size(); ++i) {
                ++lastReads_;
                // A point older than the newest: the window no longer follows the order of
                // the points.
                if (series[i].time < points_.back().time) {
                    rebuild(series);
                    return true;
                }
                append(series[i]);
            }
            // No new points: the window is unchanged, and the trim and merge are skipped.
            if (lastReads_ == 0) return false;
            // The cut is measured back from the newest point, never from the clock.
            dropBefore(points_.back().time - seconds(windowSeconds_));
            coarsenToFit();
            lastTaken_ = series.back();
            lastIndex_ = series.size() - 1;
            return true;
        }
    }
    // Reached when stale, unordered, never taken before, or when the last point taken is no longer
    // in the series.
    rebuild(series);
    return true;
}

void ChartColumns::rebuild(const HistorySeries& series) {
    points_.clear();
    buckets_.clear();
    stale_ = false;
    level_ = 0;
    ordered_ = true;
    lastReads_ = series.size();
    // origin_ is the first visible time, so the time offsets summed into the buckets stay small.
    const HistorySeries visible = trimmed(series, windowSeconds_);
    if (visible.empty()) return;
    origin_ = visible.front().time;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        // A single step back in time marks the window unordered, which sends every later update to
        // a rebuild.
        if (i > 0 && visible[i].time < visible[i - 1].time) ordered_ = false;
        append(visible[i]);
        // Merge as the series is read, so the buckets never outgrow the width by much.
        if (buckets_.size() > 2 * columnLimit_) coarsenToFit();
    }
    // A final merge, since the merges inside the loop start only past twice the limit.
    coarsenToFit();
    lastTaken_ = series.back();
    lastIndex_ = series.size() - 1;
}

void ChartColumns::dropBefore(TimePoint cutoff) {
    bool dropped = false;
    // The size check keeps at least the newest point, so first(), last() and stats stay valid.
    while (points_.size() > 1 && points_.front().time < cutoff) {
        points_.pop_front();
        dropped = true;
    }
    if (!dropped) return;
    // Buckets whose key lies wholly before the new front point go; the bucket holding that point
    // keeps stale totals until recomputeFront.
    const std::int64_t frontKey = keyOf(points_.front().time);
    while (!buckets_.empty() && buckets_.front().key < frontKey) buckets_.pop_front();
    recomputeFront();
}

void ChartColumns::recomputeFront() {
    // The oldest bucket may have lost some of its points: add up the ones left.
    if (buckets_.empty()) return;
    Bucket b{buckets_.front().key};
    // Walks from the oldest remaining point while keys match the front bucket's key; that run is
    // exactly the bucket's surviving points.
    for (const auto& p : points_) {
        if (keyOf(p.time) != b.key) break;
        add(b, p);
    }
    buckets_.front() = b;
}

void ChartColumns::coarsenToFit() {
    // Each pass halves the key resolution: keys 10, 11 and 12 become 5, 5 and 6, so the first two
    // merge. Passes repeat until the count fits or kMaxLevel is reached.
    while (buckets_.size() > columnLimit_ && level_ < kMaxLevel) {
        ++level_;
        std::deque<Bucket> merged;
        for (const Bucket& b : buckets_) {
            const std::int64_t key = b.key >> 1;
            if (merged.empty() || merged.back().key != key) {
                // The first bucket of a new key is copied whole, keeping its first time for the
                // exact-time case in columns.
                merged.push_back(b);
                merged.back().key = key;
                continue;
            }
            Bucket& m = merged.back();
            m.count += b.count;
            m.sum += b.sum;
            m.timeSum += b.timeSum;
            m.min = std::min(m.min, b.min);
            m.max = std::max(m.max, b.max);
        }
        buckets_ = std::move(merged);
    }
}

// min and max start from the front bucket. avg is the total sum over the total count, exact
// because buckets carry sums rather than means.
std::optional<ChartColumns::Stats> ChartColumns::stats() const {
    if (points_.empty()) return std::nullopt;
    Stats s;
    s.last = points_.back().value;
    s.min = buckets_.front().min;
    s.max = buckets_.front().max;
    double sum = 0;
    std::size_t count = 0;
    for (const Bucket& b : buckets_) {
        s.min = std::min(s.min, b.min);
        s.max = std::max(s.max, b.max);
        sum += b.sum;
        count += b.count;
    }
    s.avg = sum / static_cast<double>(count);
    return s;
}

std::optional<HistoryPoint> ChartColumns::peak() const {
    if (points_.empty()) return std::nullopt;
    // The largest value anywhere in the window, found from the bucket maxima alone.
    double top = buckets_.front().max;
    for (const Bucket& b : buckets_) top = std::max(top, b.max);
    // Buckets hold runs of adjacent points: find the newest run with the top value, then the
    // newest point in it.
    std::size_t end = points_.size();
    for (auto it = buckets_.rbegin(); it != buckets_.rend(); ++it) {
        // Walking from the newest bucket, begin and end bound the run of points_ it covers.
        const std::size_t begin = end - it->count;
        if (it->max == top)
            for (std::size_t i = end; i-- > begin;)
                if (points_[i].value == top) return points_[i];
        end = begin;
    }
    return std::nullopt;
}

std::vector<ChartColumns::Column> ChartColumns::columns() const {
    std::vector<Column> out;
    out.reserve(buckets_.size());
    for (const Bucket& b : buckets_) {
        const double n = static_cast<double>(b.count);
        // A single point keeps its exact time; otherwise the mean offset is added back to origin_.
        // Points 1 s and 3 s after origin_ give a column at 2 s.
        const TimePoint t = b.count == 1 ? b.first : origin_ + seconds(b.timeSum / n);
        out.push_back({t, b.sum / n, b.count});
    }
    return out;
}

}  // namespace vtl
