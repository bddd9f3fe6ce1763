#pragma once
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Models/DisplayPreferences.h"
#include "Models/HistoryPoint.h"

namespace vtl {

// The recent history of one metric: a header with symbol, title and newest value; the values
// of the chosen time window drawn as a line, an area or bars against a fixed y domain, with a
// marker on the peak; and pills with the window's minimum, average and maximum. Everything is
// derived from the points on each paint; a change of data never animates.
class MetricChartView : public QWidget {
    Q_OBJECT
  public:
    using ValueFormat = std::function<std::string(double)>;
    using ChartStyle = DisplayPreferences::ChartStyle;
    using HistoryRange = DisplayPreferences::HistoryRange;
    struct YScale {
        double lower = 0;
        double upper = 1;
    };
    struct Stats {
        double last = 0;
        double min = 0;
        double avg = 0;
        double max = 0;
    };

    static constexpr qreal kChartHeight = 72;
    static constexpr qreal kSpacing = 6;
    static constexpr qreal kSymbolWidth = 14;
    static constexpr qreal kPillSpacing = 10;
    static constexpr qreal kLineWidth = 1.5;
    static constexpr qreal kPeakSymbolSize = 32;  // area of the marker
    static constexpr int kAxisTickCount = 3;
    static constexpr const char* kCollecting = "Collecting\u2026";

    MetricChartView(std::string title, std::string symbol, HistorySeries points, QColor color, YScale yScale,
                    ValueFormat valueFormat, ChartStyle style, HistoryRange historyRange, QWidget* parent = nullptr);

    void setTitle(std::string title);
    void setPoints(HistorySeries points);
    void setColor(const QColor& color);
    void setStyle(ChartStyle style);
    void setHistoryRange(HistoryRange range);

    const std::string& title() const { return title_; }
    const HistorySeries& points() const { return points_; }
    const QColor& color() const { return color_; }
    ChartStyle style() const { return style_; }
    HistoryRange historyRange() const { return historyRange_; }

    // The window of a range in seconds: 60, 300, 900, 3600.
    static double windowSeconds(HistoryRange range);
    // The points at or after the newest timestamp minus the window (the window follows the
    // data, not the clock).
    static HistorySeries visiblePoints(const HistorySeries& points, HistoryRange range);
    // Newest, smallest, plain mean and largest of the visible values; nothing when empty.
    static std::optional<Stats> stats(const HistorySeries& visible);
    // The newest point holding the largest value; nothing when empty or no value equals it.
    static std::optional<HistoryPoint> peakPoint(const HistorySeries& visible);
    // About `count` round tick values within [lower, upper].
    static std::vector<double> axisTicks(double lower, double upper, int count);

    // What is on screen now, as a person would read it.
    std::string headerValueText() const;  // newest value, or "—"
    bool isCollecting() const;            // the window is empty
    // "Min", "Avg", "Max" with their values; empty while collecting.
    std::vector<std::pair<std::string, std::string>> pillTexts() const;
    std::vector<std::string> axisLabels() const;
    // The chart area and the plotting rectangle inside it (widget coordinates).
    QRectF chartRect() const;
    QRectF plotRect() const;
    // Where a point is drawn in the plot (its value is not clamped to the domain).
    QPointF position(const HistoryPoint& point, const HistorySeries& visible) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    static qreal markerReach();
    qreal headerHeight() const;
    qreal pillHeight() const;
    qreal axisLabelWidth() const;
    QPointF mapPoint(const HistoryPoint& point, const HistorySeries& visible, QRectF plot) const;
    void paintHeader(QPainter& p, const std::optional<Stats>& s) const;
    void paintChart(QPainter& p, const HistorySeries& visible) const;
    void paintPills(QPainter& p, const Stats& s) const;

    std::string title_;
    std::string symbol_;
    HistorySeries points_;
    QColor color_;
    YScale yScale_;
    ValueFormat valueFormat_;
    ChartStyle style_;
    HistoryRange historyRange_;
};

}  // namespace vtl
