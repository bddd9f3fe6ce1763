/*
 * Draws the disk read and write histories as two polylines on one shared vertical scale. Each Line
 * mirrors one of the coordinator's series step by step: follow appends only the new points, trims
 * a window to the chosen seconds, and keeps a queue of maxima whose front is the series' largest
 * value. update feeds both lines and repaints only when either changed. Painting scales both lines
 * to the larger maximum, at least kMinimumScale, and thins them to about one point per device
 * pixel column.
 */
#include "Views/Popover/Disk/DiskThroughputChart.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Models/Format.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/VTLTheme.h"

namespace vtl {

DiskThroughputChart::DiskThroughputChart(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Returns true when anything that affects the drawing changed.
bool DiskThroughputChart::Line::follow(const HistorySeries& series, double newWindow) {
    const bool rangeChanged = newWindow != windowSeconds;
    windowSeconds = newWindow;
    // The coordinator's series grows at the back and loses points at the front. It continues
    // what was taken when the last point taken is still in it; otherwise start over.
    std::size_t from = 0;
    bool continues = taken > 0 && !series.empty();
    if (continues) {
        // Search from the back: usually one new point follows the last one taken.
        auto it =
            std::find_if(series.rbegin(), series.rend(), [&](const HistoryPoint& p) { return p.time <= lastTaken; });
        // The match must be the exact time; if that point was trimmed off the front, the search
        // finds an older time or nothing, and the line starts over.
        continues = it != series.rend() && it->time == lastTaken;
        // rend() − it is the match's forward index plus one: a series of 10 with its match at
        // index 8 gives from = 9, so one new point.
        if (continues) from = std::size_t(series.rend() - it);
    }
    if (!continues) {
        window.clear();
        maxima.clear();
        from = 0;
    }
    const bool grew = from < series.size();
    // Nothing new, the same range, and an unchanged front (nothing trimmed) mean nothing to
    // redraw.
    if (!grew && continues && !rangeChanged && (series.empty() || series.front().time == firstOfSeries)) return false;

    // Before each push, maxima loses every back entry not greater than the new value, so it stays
    // strictly decreasing and its front is the maximum: values 3, 1, 2 give [3], then [3, 1], then
    // [3, 2].
    for (std::size_t i = from; i < series.size(); ++i) {
        const HistoryPoint& p = series[i];
        window.push_back(p);
        while (!maxima.empty() && !(maxima.back().value > p.value)) maxima.pop_back();
        maxima.push_back(p);
    }
    taken = series.size();
    if (!series.empty()) {
        lastTaken = series.back().time;
        firstOfSeries = series.front().time;
        // Points trimmed off the series' front leave its maximum too.
        while (!maxima.empty() && maxima.front().time < firstOfSeries) maxima.pop_front();
    }
    if (rangeChanged && continues) {
        // A longer window needs the older points again.
        window.assign(series.begin(), series.end());
    }
    if (!window.empty()) {
        // The cutoff is measured from the newest point, not from the clock: a 60 s window with its
        // newest point at t = 100 drops points before t = 40.
        const TimePoint cutoff = window.back().time - seconds(windowSeconds);
        while (!window.empty() && window.front().time < cutoff) window.pop_front();
    }
    return true;
}

void DiskThroughputChart::update(const HistorySeries& read, const HistorySeries& write, double windowSeconds) {
    const bool a = read_.follow(read, windowSeconds);
    const bool b = write_.follow(write, windowSeconds);
    // One repaint serves both lines.
    if (a || b) QWidget::update();
}

// The kMinimumScale floor keeps near-zero rates near the bottom instead of stretching them to full
// height; non-finite maxima are ignored.
double DiskThroughputChart::yMax() const {
    double m = kMinimumScale;
    for (const Line* l : {&read_, &write_})
        if (!l->maxima.empty() && std::isfinite(l->maxima.front().value)) m = std::max(m, l->maxima.front().value);
    return m;
}

std::vector<QPointF> DiskThroughputChart::Line::points(const QRectF& area, double yMax, qreal columnWidth) const {
    std::vector<QPointF> out;
    const std::size_t n = window.size();
    // Fewer than two points give no line.
    if (n < 2) return out;
    const double W = area.width();
    const double H = area.height();
    // Non-finite values plot as 0; y grows downward, so yMax lands on the top edge.
    auto yOf = [&](double v) { return area.top() + H * (1 - (std::isfinite(v) ? v : 0) / yMax); };
    // Example: W = 300 with a device pixel ratio of 2 gives a column width of 0.5 and 601 columns;
    // the count is always at least 2.
    const auto columns = std::size_t(std::max<qreal>(1, std::floor(W / columnWidth)) + 1);
    // Few enough points are spaced evenly by index, not by time.
    if (n <= columns) {
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            out.emplace_back(area.left() + W * double(i) / double(n - 1), yOf(window[i].value));
        return out;
    }
    // More points than pixel columns: each column draws the largest of its points, so a
    // burst stays visible however long the window.
    out.reserve(columns);
    std::size_t i = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        // Example with n = 5 and 3 columns: column 0 gets end ⌈2 − 0.5⌉ + 1 = 3 (points 0 to 2),
        // column 1 gets end 5 (points 3 and 4), and column 2 is left empty and skipped below.
        const auto end = std::size_t(std::ceil(double(c + 1) * double(n - 1) / double(columns - 1) - 0.5)) + 1;
        double v = -INFINITY;
        std::size_t last = i;
        for (; i < std::min(end, n); ++i) {
            v = std::max(v, window[i].value);
            last = i;
        }
        if (v == -INFINITY) continue;
        // The point sits at the x of the last index in its column.
        out.emplace_back(area.left() + W * double(last) / double(n - 1), yOf(v));
    }
    return out;
}

std::vector<QPointF> DiskThroughputChart::linePoints(bool write) const {
    // One device pixel in logical units, never more than 1.
    const qreal column = 1.0 / std::max<qreal>(1, devicePixelRatioF());
    return (write ? write_ : read_).points(QRectF(rect()), yMax(), column);
}

void DiskThroughputChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (bool write : {false, true}) {
        const auto pts = linePoints(write);
        // A line with fewer than two points is skipped, so the other can still be drawn.
        if (pts.size() < 2) continue;
        QPainterPath path(pts.front());
        for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
        // Read in cyan and write in orange, the same tints as the summary columns.
        QPen pen(write ? VTLTheme::orange() : VTLTheme::cyan(), kLineWidth);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        p.strokePath(path, pen);
    }
}

QString DiskThroughputChart::accessibleFigureName() const {
    return QString::fromStdString(page::localized(L10n::Key::disk_history));
}

QString DiskThroughputChart::accessibleFigureDescription() const {
    // Empty when neither line has points; otherwise each side shows its newest value, or the empty
    // figure when that line alone has none.
    if (read_.window.empty() && write_.window.empty()) return {};
    auto newest = [](const Line& line) {
        return format::diskThroughput(line.window.empty() ? std::nullopt : std::optional(line.window.back().value));
    };
    return QString::fromStdString(page::localized(L10n::Key::disk_read) + " " + newest(read_) + ", " +
                                  page::localized(L10n::Key::disk_write) + " " + newest(write_));
}

}  // namespace vtl
