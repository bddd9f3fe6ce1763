#pragma once
#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Models/DisplayPreferences.h"
#include "Models/HistoryPoint.h"
#include "Views/AccessibleFigure.h"
#include "Views/Popover/Parts/ChartColumns.h"

namespace vtl {

// The recent history of one metric: a header with symbol, title and newest value; the values
// of the chosen time window drawn as a line, an area or bars against a fixed y domain, with a
// marker on the peak; and pills with the window's minimum, average and maximum. A change of
// data never animates.
//
// The chart keeps its window as columns (ChartColumns): setPoints() reads only the points
// appended since the previous call and a paint draws at most one point per pixel column, so
// its work does not grow with the length of the history.
class MetricChartView : public QWidget, public AccessibleFigure {
    Q_OBJECT
  public:
    using ValueFormat = std::function<std::string(double)>;
    using ChartStyle = DisplayPreferences::ChartStyle;
    using HistoryRange = DisplayPreferences::HistoryRange;
    using Stats = ChartColumns::Stats;
    struct YScale {
        double lower = 0;
        double upper = 1;
    };

    static constexpr qreal kChartHeight = 72;
    static constexpr qreal kSpacing = 6;
    static constexpr qreal kSymbolWidth = 14;
    static constexpr qreal kPillSpacing = 10;
    static constexpr qreal kLineWidth = 1.5;
    static constexpr qreal kPeakSymbolSize = 32;  // area of the marker
    static constexpr int kAxisTickCount = 3;
    static constexpr const char* kCollecting = "Collecting\u2026";

    MetricChartView(std::string title, std::string symbol, const HistorySeries& points, QColor color, YScale yScale,
                    ValueFormat valueFormat, ChartStyle style, HistoryRange historyRange, QWidget* parent = nullptr);

    void setTitle(std::string title);
    // The series, oldest first. Pass the same series on every change: only the points after
    // the ones already taken are read (a series that does not continue is taken anew).
    void setPoints(const HistorySeries& points);
    void setColor(const QColor& color);
    void setStyle(ChartStyle style);
    // A longer window is filled from the series at the next setPoints().
    void setHistoryRange(HistoryRange range);
    // Whether the metric's reading is known now. While it is not (a read failed or stopped),
    // the header shows the dash: its newest point is then only history, kept in the plot and
    // the pills.
    void setReadingKnown(bool known);

    const std::string& title() const { return title_; }
    const QColor& color() const { return color_; }
    ChartStyle style() const { return style_; }
    HistoryRange historyRange() const { return historyRange_; }
    // The points in the window now, and how many columns draw them.
    std::size_t visibleCount() const { return window_.pointCount(); }
    std::size_t drawnPointCount() const { return window_.columns().size(); }
    const ChartColumns& window() const { return window_; }

    // The window of a range in seconds: 60, 300, 900, 3600.
    static double windowSeconds(HistoryRange range);
    // About `count` round tick values within [lower, upper].
    static std::vector<double> axisTicks(double lower, double upper, int count);

    // What is on screen now, as a person would read it.
    std::string headerValueText() const;  // newest value; "—" without one or while the reading is unknown
    bool isCollecting() const;            // the window is empty
    // "Min", "Avg", "Max" with their values; empty while collecting.
    std::vector<std::pair<std::string, std::string>> pillTexts() const;
    std::vector<std::string> axisLabels() const;
    std::optional<HistoryPoint> peakPoint() const { return window_.peak(); }
    // The chart area and the plotting rectangle inside it (widget coordinates).
    QRectF chartRect() const;
    QRectF plotRect() const;
    // Where a point of the window is drawn in the plot (its value is not clamped to the domain).
    QPointF position(const HistoryPoint& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }

    // Named by its title; its figures read as the header and the pills show them:
    // "Value 42%, Min 10%, Avg 30%, Max 50%", or "Collecting…" while the window is empty.
    QAccessible::Role accessibleRole() const override { return QAccessible::Chart; }
    QString accessibleFigureDescription() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    static qreal markerReach();
    qreal headerHeight() const;
    qreal pillHeight() const;
    qreal axisLabelWidth() const;
    QPointF mapPoint(TimePoint time, double value, QRectF plot, std::size_t drawnCount) const;
    void paintHeader(QPainter& p) const;
    void paintAxis(QPainter& p) const;
    const QImage& plotLayer(const QRectF& layerRect);
    // The plot's layer with room for the peak marker, and the row of pills (widget coordinates).
    QRectF layerRect() const;
    // The rows of the layer that the series' ink covers: what a new point can change there.
    QRectF inkRect() const;
    QRectF pillsRect() const;
    // Where the header's value is drawn while it changes from one text to another.
    QRectF headerValueRect(const std::string& before, const std::string& after) const;
    // Where the pill at `index` starts in a row of these pills.
    static qreal pillLeft(const std::vector<std::pair<std::string, std::string>>& pills, std::size_t index);
    const QImage& pillsLayer(const QSize& size, const Stats& s);
    void paintPills(QPainter& p, const Stats& s, qreal top) const;
    void dataChanged();

    std::string title_;
    std::string symbol_;
    QColor color_;
    YScale yScale_;
    ValueFormat valueFormat_;
    ChartStyle style_;
    HistoryRange historyRange_;
    bool readingKnown_ = true;
    ChartColumns window_;
    QImage layer_;  // the plotted series, redrawn only when the data or its look changes
    bool layerValid_ = false;
    QImage pillsLayer_;  // the pills, redrawn only when their texts change
    std::string pillsKey_;
    // The ink and the texts on screen, so that new points repaint only what changed.
    QRectF shownInk_;
    std::string shownValue_;
    std::vector<std::pair<std::string, std::string>> shownPills_;
};

// One chart of a page and what it shows: its switch, its series, its colour preference and
// whether its reading is known now.
struct ChartFeed {
    MetricChartView* chart;
    bool on;
    const HistorySeries& points;
    const std::string& colorOverride;
    const QColor& fallback;
    bool known;
};

// Shows the charts that are on, in the preferences' style and range, and hides the others.
void feedCharts(std::span<const ChartFeed> feeds, const DisplayPreferences& prefs);

}  // namespace vtl
