// The history chart's window, statistics, peak, axis and what it shows; the colour overrides.
#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <limits>
#include <random>

#include "Models/Format.h"
#include "Views/Popover/CPU/CPUSection.h"
#include "Views/Popover/Disk/DiskThroughputChart.h"
#include "Views/Popover/Parts/ChartColumns.h"
#include "Views/Popover/Parts/ChartTints.h"
#include "Views/Popover/Parts/HistoryRangePicker.h"
#include "Views/Popover/Parts/MetricChartView.h"
#include "ui/UiTestSupport.h"

namespace vtl {
namespace {

using Range = DisplayPreferences::HistoryRange;
using Style = DisplayPreferences::ChartStyle;
using Chart = MetricChartView;

// A point taken `s` seconds after the base on both clocks.
HistoryPoint at(double s, double value) {
    return {TimePoint(std::chrono::seconds(1'000'000)) + seconds(s), fromUnixSeconds(1'700'000'000 + s), value};
}

// A series with one point per second from t0 to t0 + n - 1.
HistorySeries everySecond(int n, double value = 0.5, double t0 = 0) {
    HistorySeries s;
    for (int i = 0; i < n; ++i) s.push_back(at(t0 + i, value));
    return s;
}

std::unique_ptr<Chart> makeChart(const HistorySeries& points, Range range = Range::oneMinute,
                                 Style style = Style::area) {
    testing::qtApp();
    auto chart = std::make_unique<Chart>(
        "CPU gesamt", "cpu", points, Qt::blue, Chart::YScale{0, 1}, [](double v) { return format::percent(v); }, style,
        range);
    chart->resize(300, chart->sizeHint().height());
    return chart;
}

ChartColumns windowOf(const HistorySeries& series, double seconds, std::size_t columns = 100000) {
    ChartColumns w;
    w.setWindowSeconds(seconds);
    w.setColumnLimit(columns);
    w.update(series);
    return w;
}

TEST(PopoverChart, WindowFollowsTheNewestPointNotTheClock) {
    // 2 hours of points, the newest far in the past: every range keeps its window before it.
    const HistorySeries series = everySecond(7200, 0.5, -100000);
    struct Case {
        Range range;
        std::size_t count;
    };
    const Case cases[] = {
        {Range::oneMinute, 61}, {Range::fiveMinutes, 301}, {Range::fifteenMinutes, 901}, {Range::oneHour, 3601}};
    for (const auto& c : cases) {
        const auto w = windowOf(series, Chart::windowSeconds(c.range));
        ASSERT_EQ(w.pointCount(), c.count) << Chart::windowSeconds(c.range);
        EXPECT_EQ(w.last(), series.back());
        EXPECT_EQ(w.first().time, series.back().time - std::chrono::seconds(int(Chart::windowSeconds(c.range))));
    }
    EXPECT_TRUE(windowOf({}, 3600).empty());
}

TEST(PopoverChart, StatisticsArePlainOverTheWindow) {
    EXPECT_FALSE(windowOf({}, 60).stats().has_value());

    const auto single = windowOf({at(0, 0.42)}, 60).stats();
    ASSERT_TRUE(single);
    EXPECT_DOUBLE_EQ(single->min, 0.42);
    EXPECT_DOUBLE_EQ(single->avg, 0.42);
    EXPECT_DOUBLE_EQ(single->max, 0.42);
    EXPECT_DOUBLE_EQ(single->last, 0.42);

    // Not weighted by time: uneven spacing does not move the mean.
    const auto s = windowOf({at(0, 0), at(1, 0), at(50, 0.9)}, 60).stats();
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->avg, 0.3, 1e-12);
    EXPECT_DOUBLE_EQ(s->min, 0);
    EXPECT_DOUBLE_EQ(s->max, 0.9);
    EXPECT_DOUBLE_EQ(s->last, 0.9);

    const auto mixed = windowOf({at(0, 0.7), at(1, 0.2), at(2, 0.4)}, 60).stats();
    EXPECT_DOUBLE_EQ(mixed->last, 0.4);
    EXPECT_DOUBLE_EQ(mixed->min, 0.2);
    EXPECT_DOUBLE_EQ(mixed->max, 0.7);
}

TEST(PopoverChart, PeakIsTheNewestOccurrenceOfTheMaximum) {
    EXPECT_FALSE(windowOf({}, 60).peak().has_value());
    EXPECT_EQ(windowOf({at(3, 0.1)}, 60).peak(), at(3, 0.1));
    EXPECT_EQ(windowOf({at(0, 0.8), at(1, 0.3), at(2, 0.8), at(3, 0.5)}, 60).peak(), at(2, 0.8));
    EXPECT_EQ(windowOf({at(0, 0.9), at(1, 0.3)}, 60).peak(), at(0, 0.9));
    // Also when the two maxima fall into one drawn column.
    EXPECT_EQ(windowOf({at(0, 0.8), at(1, 0.3), at(2, 0.8), at(3, 0.5)}, 60, 1).peak(), at(2, 0.8));
}

// The window kept up to date point by point must equal the one taken from the whole series,
// while each update reads only the new point and draws at most one point per column.
TEST(PopoverChart, FollowingTheSeriesReadsOnlyNewPoints) {
    constexpr std::size_t kColumns = 250;
    ChartColumns live;
    live.setWindowSeconds(3600);
    live.setColumnLimit(kColumns);
    HistorySeries series;
    for (int i = 0; i < 5000; ++i) {
        // The coordinator's series: every second, trimmed to the hour in batches of 64.
        const double v = 0.5 + 0.45 * std::sin(i * 0.37) * std::cos(i * 0.011);
        appendTrimmed(series, at(i, v), 3600, 64);
        live.update(series);
        if (i > 0) {
            ASSERT_EQ(live.lastUpdateReads(), 1u) << i;
        }
        if (i % 97 != 0 && i != 4999) continue;
        const HistorySeries visible = trimmed(series, 3600);
        ASSERT_EQ(live.pointCount(), visible.size()) << i;
        const auto s = live.stats();
        double lo = visible.front().value, hi = lo, sum = 0;
        for (const auto& p : visible) {
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
            sum += p.value;
        }
        EXPECT_DOUBLE_EQ(s->min, lo) << i;
        EXPECT_DOUBLE_EQ(s->max, hi) << i;
        EXPECT_NEAR(s->avg, sum / double(visible.size()), 1e-12) << i;
        EXPECT_EQ(live.peak(), windowOf(series, 3600).peak()) << i;
        EXPECT_LE(live.columns().size(), kColumns) << i;
        std::size_t counted = 0;
        for (const auto& c : live.columns()) counted += c.count;
        EXPECT_EQ(counted, visible.size()) << i;
    }
    // A full hour fills at least half the columns: the line keeps its detail.
    EXPECT_GE(live.columns().size(), kColumns / 2);
}

TEST(PopoverChart, ASeriesThatDoesNotContinueIsTakenAnew) {
    ChartColumns w;
    w.setWindowSeconds(60);
    HistorySeries series = everySecond(30, 0.2);
    w.update(series);
    // A point older than the newest (the continuous clock never gives one, a series made by
    // hand may): the window is taken anew and, as always, holds the points not older than the
    // newest one minus the window.
    series.push_back(at(10.5, 0.9));
    EXPECT_TRUE(w.update(series));
    EXPECT_EQ(w.lastUpdateReads(), series.size());
    EXPECT_EQ(w.pointCount(), trimmed(series, 60).size());
    EXPECT_DOUBLE_EQ(w.stats()->last, 0.9);
    // A replaced series.
    EXPECT_TRUE(w.update(everySecond(5, 0.7, 1000)));
    EXPECT_EQ(w.pointCount(), 5u);
    EXPECT_DOUBLE_EQ(w.stats()->min, 0.7);
    // Nothing new: nothing changes and nothing is read.
    EXPECT_FALSE(w.update(everySecond(5, 0.7, 1000)));
    EXPECT_EQ(w.lastUpdateReads(), 0u);
}

TEST(PopoverChart, EmptyWindowShowsCollectingWithoutPills) {
    auto chart = makeChart({});
    EXPECT_TRUE(chart->isCollecting());
    EXPECT_EQ(chart->headerValueText(), "\u2014");
    EXPECT_TRUE(chart->pillTexts().empty());
    EXPECT_EQ(chart->chartRect().height(), Chart::kChartHeight);
    // The pill row takes no room while collecting.
    EXPECT_EQ(chart->sizeHint().height(), std::ceil(chart->chartRect().bottom()));
}

TEST(PopoverChart, TextsUseTheCallersFormatterEverywhere) {
    auto chart = makeChart({at(0, 0.125), at(1, 0.423), at(2, 0.994)});
    EXPECT_FALSE(chart->isCollecting());
    EXPECT_EQ(chart->headerValueText(), "99%");
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(chart->pillTexts(), (std::vector<P>{{"Min", "13%"}, {"Avg", "51%"}, {"Max", "99%"}}));
    EXPECT_EQ(chart->axisLabels(), (std::vector<std::string>{"0%", "50%", "100%"}));
    EXPECT_GT(chart->sizeHint().height(), chart->chartRect().bottom());
}

TEST(PopoverChart, RangeChangeMovesTheWindow) {
    // Old high values, recent low ones: the minute shows only the recent ones.
    HistorySeries s = everySecond(151, 0.9, 0);
    for (const auto& p : everySecond(110, 0.1, 151)) s.push_back(p);
    auto chart = makeChart(s, Range::oneMinute);
    EXPECT_EQ(chart->pillTexts().back().second, "10%");
    // A longer window is filled from the series handed over next.
    chart->setHistoryRange(Range::fiveMinutes);
    chart->setPoints(s);
    EXPECT_EQ(chart->pillTexts().back().second, "90%");
    // A shorter one is cut at once.
    chart->setHistoryRange(Range::oneMinute);
    EXPECT_EQ(chart->pillTexts().back().second, "10%");
}

TEST(PopoverChart, AnHourIsDrawnWithAtMostOnePointPerPixelColumn) {
    const HistorySeries hour = everySecond(3601, 0.4);
    auto chart = makeChart(hour, Range::oneHour);
    EXPECT_EQ(chart->visibleCount(), 3601u);
    EXPECT_LE(double(chart->drawnPointCount()), chart->plotRect().width() * chart->devicePixelRatioF());
    EXPECT_EQ(chart->pillTexts().front().second, "40%");
}

TEST(PopoverChart, AxisTicksAreRoundValuesInsideTheDomain) {
    struct Case {
        double lo, hi;
        std::vector<double> ticks;
    };
    const Case cases[] = {
        {0, 1, {0, 0.5, 1}}, {0, 100, {0, 50, 100}}, {0, 0.8, {0, 0.5}}, {1, 1, {}},  // an empty domain gets no ticks
    };
    for (const auto& c : cases) {
        const auto ticks = Chart::axisTicks(c.lo, c.hi, 3);
        ASSERT_EQ(ticks.size(), c.ticks.size()) << c.lo << ".." << c.hi;
        for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9);
    }
}

TEST(PopoverChart, DomainStaysFixedForValuesOutsideIt) {
    const HistorySeries visible = {at(0, 0.5), at(1, 1.2), at(2, 0)};
    auto chart = makeChart(visible);
    const QRectF plot = chart->plotRect();
    // 0 sits on the bottom, 0.5 in the middle; 1.2 is above the plot rather than rescaling it.
    EXPECT_NEAR(chart->position(visible[2]).y(), plot.bottom(), 1e-9);
    EXPECT_NEAR(chart->position(visible[0]).y(), plot.center().y(), 1e-9);
    EXPECT_LT(chart->position(visible[1]).y(), plot.top());
    // Oldest at the leading edge, newest at the trailing edge of the plot.
    EXPECT_NEAR(chart->position(visible[0]).x(), plot.left(), 1e-9);
    EXPECT_NEAR(chart->position(visible[2]).x(), plot.right(), 1e-9);
}

// Counts the pixels of the series' orange (anti-aliased edges included) on a black image.
int orangePixels(const QImage& img, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 90 && c.green() < c.red() / 2 && c.blue() < 40) ++n;
        }
    return n;
}

TEST(PopoverChart, EveryStyleDrawsTheSeriesInItsColour) {
    const QColor tint(255, 60, 0);
    for (Style style : {Style::line, Style::area, Style::bar}) {
        auto chart = makeChart(everySecond(30, 0.5), Range::oneMinute, style);
        chart->setColor(tint);
        QImage img(chart->size(), QImage::Format_ARGB32);
        img.fill(Qt::black);
        chart->render(&img);
        // At least a line across the plot's width.
        EXPECT_GT(orangePixels(img, chart->plotRect().toRect()), chart->plotRect().width() / 2) << int(style);
    }
    // Collecting: nothing of the series colour in the chart area.
    auto empty = makeChart({});
    empty->setColor(tint);
    QImage img(empty->size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    empty->render(&img);
    EXPECT_EQ(orangePixels(img, empty->chartRect().toRect()), 0);
}

// The popover's 60-s chart fed as the coordinator feeds it, one point a second, while the wall
// clock is set forward an hour for 30 s and back, then back 5 minutes. Right after each jump it
// draws the newest minute whole: 61 points spread evenly over the plot's width (no spike at
// one edge, no diagonal across a gap), ink in every part of the width, Min/Avg/Max those of
// that minute; and each update still reads only the new point.
TEST(PopoverChart, AWallClockJumpEitherWayDrawsTheNewestMinuteWhole) {
    const QColor tint(255, 60, 0);
    ManualClock clock;
    HistorySeries series;
    auto chart = makeChart({}, Range::oneMinute, Style::line);
    chart->setColor(tint);
    int taken = 0;
    auto tick = [&] {
        clock.advance(std::chrono::seconds(1));
        // A slow wave, so that the minimum, mean and maximum differ.
        const double value = 0.3 + 0.2 * std::sin(taken++ * 0.21);
        appendTrimmed(series, HistoryPoint{clock.continuousNow(), clock.wallNow(), value}, 3600, 64);
        chart->setPoints(series);
    };
    auto expectNewestMinuteWhole = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(chart->window().lastUpdateReads(), 1u);
        const HistorySeries minute(series.end() - 61, series.end());
        ASSERT_EQ(chart->visibleCount(), 61u);
        EXPECT_EQ(chart->window().first(), minute.front());
        EXPECT_EQ(chart->window().last(), minute.back());
        const QRectF plot = chart->plotRect();
        for (std::size_t i = 0; i < minute.size(); ++i)
            EXPECT_NEAR(chart->position(minute[i]).x(), plot.left() + plot.width() * double(i) / 60, 1e-6) << i;
        double lo = minute.front().value, hi = lo, sum = 0;
        for (const auto& p : minute) {
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
            sum += p.value;
        }
        using P = std::pair<std::string, std::string>;
        EXPECT_EQ(chart->pillTexts(),
                  (std::vector<P>{
                      {"Min", format::percent(lo)}, {"Avg", format::percent(sum / 61)}, {"Max", format::percent(hi)}}));
        EXPECT_EQ(chart->headerValueText(), format::percent(minute.back().value));
        QImage img(chart->size(), QImage::Format_ARGB32);
        img.fill(Qt::black);
        chart->render(&img);
        const QRect drawn = plot.toAlignedRect();
        for (int x = drawn.left(); x + 10 <= drawn.right(); x += 10)
            EXPECT_GT(orangePixels(img, QRect(x, drawn.top(), 10, drawn.height())), 0) << "no ink at x " << x;
    };

    for (int i = 0; i < 90; ++i) tick();
    expectNewestMinuteWhole("before");
    clock.setWall(clock.wallNow() + std::chrono::hours(1));
    tick();
    expectNewestMinuteWhole("right after the clock went forward an hour");
    for (int i = 0; i < 29; ++i) tick();
    clock.setWall(clock.wallNow() - std::chrono::hours(1));
    tick();
    expectNewestMinuteWhole("right after it went back");
    for (int i = 0; i < 59; ++i) tick();
    expectNewestMinuteWhole("a minute after");
    clock.setWall(clock.wallNow() - std::chrono::minutes(5));
    tick();
    expectNewestMinuteWhole("right after a set-back of five minutes");
}

// The disk chart fed one point a second while the wall clock is set forward an hour and back:
// right after each jump both lines hold the newest minute, spread over the whole width, and an
// update reads on from the last point rather than starting over.
TEST(DiskThroughputChart, AWallClockJumpEitherWayKeepsTheNewestMinute) {
    testing::qtApp();
    ManualClock clock;
    DiskThroughputChart chart;
    chart.resize(240, 90);
    HistorySeries read, write;
    auto tick = [&] {
        clock.advance(std::chrono::seconds(1));
        appendTrimmed(read, {clock.continuousNow(), clock.wallNow(), 2 * 1048576.0}, 3600, 64);
        appendTrimmed(write, {clock.continuousNow(), clock.wallNow(), 1048576.0}, 3600, 64);
        chart.update(read, write, 60);
    };
    auto expectNewestMinute = [&](const char* when) {
        SCOPED_TRACE(when);
        for (bool isWrite : {false, true}) {
            const auto pts = chart.linePoints(isWrite);
            ASSERT_EQ(pts.size(), 61u);
            for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(pts[i].x(), 240.0 * double(i) / 60, 1e-9);
        }
    };
    for (int i = 0; i < 90; ++i) tick();
    expectNewestMinute("before");
    clock.setWall(clock.wallNow() + std::chrono::hours(1));
    tick();
    expectNewestMinute("right after the clock went forward");
    for (int i = 0; i < 29; ++i) tick();
    clock.setWall(clock.wallNow() - std::chrono::hours(1));
    tick();
    expectNewestMinute("right after it went back");
}

TEST(PopoverChart, ALineAndItsPeakMarkerAtEitherEndOfTheDomainAreDrawnWhole) {
    const QColor tint(255, 60, 0);
    const double r = std::sqrt(Chart::kPeakSymbolSize) / 2;
    HistorySeries oldestPeak = everySecond(30, 0.5);
    oldestPeak.front().value = 1.0;
    struct Case {
        const char* what;
        HistorySeries points;
    };
    const Case cases[] = {
        {"100 % throughout: the newest point, top right", everySecond(30, 1.0)},
        {"0 % throughout: the newest point, bottom right", everySecond(30, 0.0)},
        {"the peak is the oldest point, at the leading edge", oldestPeak},
    };
    for (const auto& c : cases) {
        for (Style style : {Style::line, Style::area}) {
            auto chart = makeChart(c.points, Range::oneMinute, style);
            chart->setColor(tint);
            QImage img(chart->size(), QImage::Format_ARGB32);
            img.fill(Qt::black);
            chart->render(&img);
            const QPointF centre = chart->position(*chart->peakPoint());
            // The ink around the marker reaches (almost) its radius in every direction.
            double left = centre.x(), right = centre.x(), top = centre.y(), bottom = centre.y();
            for (int y = int(centre.y() - r) - 2; y <= int(centre.y() + r) + 2; ++y)
                for (int x = int(centre.x() - r) - 2; x <= int(centre.x() + r) + 2; ++x) {
                    if (!img.rect().contains(x, y) || orangePixels(img, QRect(x, y, 1, 1)) == 0) continue;
                    left = std::min(left, x + 0.5);
                    right = std::max(right, x + 0.5);
                    top = std::min(top, y + 0.5);
                    bottom = std::max(bottom, y + 0.5);
                }
            SCOPED_TRACE(::testing::Message() << c.what << ", style " << int(style));
            EXPECT_LE(left, centre.x() - (r - 1));
            EXPECT_GE(right, centre.x() + (r - 1));
            EXPECT_LE(top, centre.y() - (r - 1));
            EXPECT_GE(bottom, centre.y() + (r - 1));
        }
    }
}

// Collects the areas repainted in a widget.
class PaintRecorder : public QObject {
  public:
    explicit PaintRecorder(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
    QRegion painted;
};

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A new point repaints the plot, and of the texts only those that changed; what is on screen
// after many such repaints is what a fresh drawing shows.
TEST(PopoverChart, NewPointsRepaintThePlotAndOnlyTheTextsThatChanged) {
    HistorySeries series = everySecond(30, 0.5);
    auto chart = makeChart(series);
    chart->show();
    settle();
    PaintRecorder recorder(chart.get());
    const QRect header(0, 0, chart->width(), int(chart->chartRect().top()));
    const QRect pills(0, int(chart->chartRect().bottom()), chart->width(), chart->height());
    auto add = [&](double value) {
        series.push_back(at(double(series.size()), value));
        recorder.painted = {};
        chart->setPoints(series);
        settle();
    };

    // The same value again: the line moves, every text stays.
    add(0.5);
    ASSERT_FALSE(recorder.painted.isEmpty());
    EXPECT_FALSE(recorder.painted.intersects(header));
    EXPECT_FALSE(recorder.painted.intersects(pills));

    // A new maximum: the newest value and the pills from the average on; the title and the
    // minimum stay as they are.
    add(0.9);
    EXPECT_TRUE(recorder.painted.intersects(header));
    EXPECT_FALSE(recorder.painted.intersects(QRect(0, 0, chart->width() / 2, header.height())));
    EXPECT_TRUE(recorder.painted.intersects(pills));
    EXPECT_FALSE(recorder.painted.intersects(QRect(0, pills.top(), 20, pills.height())));

    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int tick = 0; tick < 60; ++tick) {
        add(unit(rng) < 0.5 ? unit(rng) : series.back().value);
        const QImage shown =
            chart->screen()->grabWindow(chart->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown, fresh) << "tick " << tick;
    }
}

// A new point repaints only the rows of the plot that the series' ink crosses, before or
// after it: the empty rows above an area or bars, and above and below a line, stay. In every
// style what is on screen after many such repaints (peaks that come and leave the window
// among them) is what a fresh drawing shows.
TEST(PopoverChart, ANewPointRepaintsOnlyTheRowsTheSeriesCrosses) {
    for (Style style : {Style::line, Style::area, Style::bar}) {
        SCOPED_TRACE(::testing::Message() << "style " << int(style));
        HistorySeries series = everySecond(30, 0.2);
        auto chart = makeChart(series, Range::oneMinute, style);
        chart->show();
        settle();
        PaintRecorder recorder(chart.get());
        auto add = [&](double value) {
            series.push_back(at(double(series.size()), value));
            recorder.painted = {};
            chart->setPoints(series);
            settle();
        };
        // The rows of the plot between two values.
        auto rows = [&](double low, double high) {
            const int top = int(std::ceil(chart->position(at(0, high)).y()));
            const int bottom = int(std::floor(chart->position(at(0, low)).y()));
            return QRect(0, top, chart->width(), bottom - top);
        };

        add(0.25);
        ASSERT_FALSE(recorder.painted.isEmpty());
        EXPECT_TRUE(recorder.painted.intersects(rows(0.2, 0.25)));
        EXPECT_FALSE(recorder.painted.intersects(rows(0.4, 1)));
        // A higher point repaints up to it.
        add(0.7);
        EXPECT_TRUE(recorder.painted.intersects(rows(0.5, 0.7)));
        EXPECT_FALSE(recorder.painted.intersects(rows(0.85, 1)));
        // Below its lowest point a line leaves the plot as it was; areas and bars fill it.
        if (style == Style::line) {
            for (int i = 0; i < 61; ++i) add(0.8);
            add(0.75);
            EXPECT_TRUE(recorder.painted.intersects(rows(0.75, 0.8)));
            EXPECT_FALSE(recorder.painted.intersects(rows(0, 0.6)));
        }

        std::mt19937 rng(7);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int tick = 0; tick < 90; ++tick) {
            // Mostly low values, now and then a peak that leaves the window a minute later.
            add(unit(rng) < 0.1 ? unit(rng) : 0.1 + 0.2 * unit(rng));
            const QImage shown =
                chart->screen()->grabWindow(chart->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const QImage fresh = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(shown, fresh) << "tick " << tick;
        }
    }
}

TEST(PopoverChart, TheRangePickerRepaintsOnlyForANewRange) {
    testing::qtApp();
    Range range = Range::oneMinute;
    HistoryRangePicker picker({[&] { return range; }, [&](Range r) { range = r; }});
    picker.resize(240, HistoryRangePicker::kHeight);
    picker.show();
    settle();
    PaintRecorder recorder(&picker);
    picker.sync();
    settle();
    EXPECT_TRUE(recorder.painted.isEmpty());
    range = Range::oneHour;
    picker.sync();
    settle();
    EXPECT_FALSE(recorder.painted.isEmpty());
}

TEST(PopoverChartTints, OverridesParseOrFallBack) {
    struct Case {
        std::string in;
        std::optional<std::uint32_t> rgb;
    };
    const Case cases[] = {
        {"FF8800", 0xFF8800},         {"#FF8800", 0xFF8800},      {"  ff8800\t", 0xFF8800}, {"##ff8800", 0xFF8800},
        {"ff#88#00#", 0xFF8800},      {"+FFFFF", 0x0FFFFF},  // a leading plus with five digits
        {"-00000", 0x000000},                                // minus zero is zero: black
        {"-00001", std::nullopt},     {"", std::nullopt},         {"#", std::nullopt},      {"FF880", std::nullopt},
        {"FF88000", std::nullopt},    {"GG8800", std::nullopt},   {"FF 800", std::nullopt}, {"+-FFFF", std::nullopt},
        {"0xFF88", std::nullopt},     {"\nFF8800", std::nullopt},  // line breaks are not trimmed
        {"ff\u00e988", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ChartTints::parse(c.in), c.rgb) << '"' << c.in << '"';
}

TEST(PopoverChartTints, ColourTakesTheChannelsOrTheFallback) {
    const QColor fallback(1, 2, 3);
    const QColor orange = ChartTints::color("  ##ff8800 ", fallback);
    EXPECT_EQ(orange, ChartTints::color("FF8800", fallback));
    EXPECT_EQ(orange.red(), 0xFF);
    EXPECT_EQ(orange.green(), 0x88);
    EXPECT_EQ(orange.blue(), 0x00);
    EXPECT_EQ(orange.alphaF(), 1.0f);
    const QColor plus = ChartTints::color("+FFFFF", fallback);
    EXPECT_EQ(plus.red(), 0x0F);
    EXPECT_EQ(plus.green(), 0xFF);
    EXPECT_EQ(plus.blue(), 0xFF);
    EXPECT_EQ(ChartTints::color("-00000", fallback), QColor(0, 0, 0));
    EXPECT_EQ(ChartTints::color("", fallback), fallback);
    EXPECT_EQ(ChartTints::color("-12345", fallback), fallback);
}

}  // namespace
}  // namespace vtl
