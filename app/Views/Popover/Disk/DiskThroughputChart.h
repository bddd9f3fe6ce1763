#pragma once
#include <QWidget>

#include <cstddef>
#include <deque>
#include <vector>

#include "Models/HistoryPoint.h"
#include "Views/AccessibleFigure.h"

namespace vtl {

// The disk page's two-line throughput chart: read in cyan, write in orange over it, on one
// scale (at least 1 MiB/s, else the largest value of either whole series, visible or not), the
// visible points of each line spread evenly across the width. No axes, labels or legend.
//
// Each line follows its coordinator series: an update reads only the points appended since
// the last one, the scale's maximum is kept as a running maximum over the series, and a paint
// draws at most one point per device pixel column (the largest of the points that fall in it).
class DiskThroughputChart : public QWidget, public AccessibleFigure {
    Q_OBJECT
  public:
    static constexpr double kMinimumScale = 1048576;  // 1 MiB/s
    static constexpr qreal kLineWidth = 1.5;

    explicit DiskThroughputChart(QWidget* parent = nullptr);

    // The series, oldest first, and the window in seconds. Pass the same series on every
    // change: points already taken are not read again (a series that does not continue is
    // taken anew).
    void update(const HistorySeries& read, const HistorySeries& write, double windowSeconds);

    double yMax() const;
    // The points of a line as drawn, in widget coordinates; empty when the line is left out.
    std::vector<QPointF> linePoints(bool write) const;

    QSize sizeHint() const override { return {200, 90}; }

    // Named as its card's title; the newest rates read as the page shows them.
    QAccessible::Role accessibleRole() const override { return QAccessible::Chart; }
    QString accessibleFigureName() const override;
    QString accessibleFigureDescription() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Line {
        // Follows one series: what has been taken, the visible window, the running maximum.
        bool follow(const HistorySeries& series, double windowSeconds);
        std::vector<QPointF> points(const QRectF& area, double yMax, qreal columnWidth) const;

        std::size_t taken = 0;            // points of the series read so far
        TimePoint lastTaken{};            // time of the last point read
        TimePoint firstOfSeries{};        // time of the series' first point at the last read
        std::deque<HistoryPoint> window;  // the visible points, oldest first
        std::deque<HistoryPoint> maxima;  // decreasing values: the running maximum of the series
        double windowSeconds = 0;
    };

    Line read_;
    Line write_;
};

}  // namespace vtl
