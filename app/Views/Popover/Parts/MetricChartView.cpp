/*
 * Draws one metric card: a header with symbol, title and latest value; a plot with a fixed y
 * domain, grid lines and trailing labels; and Min, Avg and Max pills once there are points. The
 * points live in a ChartColumns window whose column limit follows the plot's device pixels and
 * whose span follows the history range. The plot and the pills are painted into cached images,
 * redrawn only when layerValid_ is cleared or the pill texts change. setPoints compares the ink,
 * value and pill texts shown before with the new ones and repaints only the changed strips.
 * feedCharts pushes settings and series into a list of charts on each refresh.
 */
#include "Views/Popover/Parts/MetricChartView.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Models/Format.h"
#include "Views/PaintThreads.h"
#include "Views/Popover/Parts/ChartTints.h"
#include "Views/SymbolImage.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

using format::kDash;

// Scales the colour's existing alpha, so a translucent tint stays proportionally translucent.
QColor alpha(QColor c, double a) {
    c.setAlphaF(float(c.alphaF() * a));
    return c;
}
QColor quaternaryFill() { return QColor::fromRgbF(1, 1, 1, 0.06f); }
QColor quaternaryText() { return QColor::fromRgbF(1, 1, 1, 0.10f); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// A smooth curve through the points that never overshoots between them (monotone cubic
// interpolation along x): the one curve of every line and area style.
QPainterPath monotoneCurve(const std::vector<QPointF>& pts) {
    QPainterPath path;
    if (pts.empty()) return path;
    path.moveTo(pts.front());
    const std::size_t n = pts.size();
    if (n == 1) return path;
    // slope[i] is the secant from point i to i + 1; a step of zero or negative width gets slope 0.
    std::vector<double> slope(n - 1), tangent(n, 0.0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double h = pts[i + 1].x() - pts[i].x();
        slope[i] = h > 0 ? (pts[i + 1].y() - pts[i].y()) / h : 0.0;
    }
    // Each end takes the slope of its one neighbouring segment.
    tangent[0] = slope[0];
    tangent[n - 1] = slope[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = pts[i].x() - pts[i - 1].x();
        const double h1 = pts[i + 1].x() - pts[i].x();
        const double s0 = slope[i - 1];
        const double s1 = slope[i];
        if (s0 * s1 <= 0 || h0 + h1 <= 0) continue;  // a turning point stays flat
        // With h0 = h1 = 1, s0 = 1 and s1 = 3, mid is 2 and the tangent is 2 × min(1, 3, 1) = 2.
        const double mid = (s0 * h1 + s1 * h0) / (h0 + h1);
        tangent[i] = (s0 > 0 ? 1 : -1) * std::min({std::abs(s0), std::abs(s1), 0.5 * std::abs(mid)}) * 2;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double h = pts[i + 1].x() - pts[i].x();
        // Points sharing an x, or stepping back in x, are joined by a straight line instead of a
        // cubic.
        if (h <= 0) {
            path.lineTo(pts[i + 1]);
            continue;
        }
        // Control points a third of the step along each tangent: a cubic Hermite segment in Bézier
        // form.
        path.cubicTo(QPointF(pts[i].x() + h / 3, pts[i].y() + tangent[i] * h / 3),
                     QPointF(pts[i + 1].x() - h / 3, pts[i + 1].y() - tangent[i + 1] * h / 3), pts[i + 1]);
    }
    return path;
}

}  // namespace

MetricChartView::MetricChartView(std::string title, std::string symbol, const HistorySeries& points, QColor color,
                                 YScale yScale, ValueFormat valueFormat, ChartStyle style, HistoryRange historyRange,
                                 QWidget* parent)
    : QWidget(parent),
      title_(std::move(title)),
      symbol_(std::move(symbol)),
      color_(color),
      yScale_(yScale),
      valueFormat_(std::move(valueFormat)),
      style_(style),
      historyRange_(historyRange) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(qs(title_));
    // The span is set before the first update, so the series is trimmed to the range from the
    // start.
    window_.setWindowSeconds(windowSeconds(historyRange_));
    window_.update(points);
    // These shown values are the baseline that the first setPoints diffs against.
    shownInk_ = inkRect();
    shownValue_ = headerValueText();
    shownPills_ = pillTexts();
}

void MetricChartView::setTitle(std::string title) {
    if (title == title_) return;
    title_ = std::move(title);
    setAccessibleName(qs(title_));
    update();
}

// Clears the cached plot and repaints the whole widget; used when colour, style or range change
// how every point is drawn.
void MetricChartView::dataChanged() {
    layerValid_ = false;
    shownInk_ = inkRect();
    shownValue_ = headerValueText();
    shownPills_ = pillTexts();
    update();
}

void MetricChartView::setPoints(const HistorySeries& points) {
    const bool wasCollecting = window_.empty();
    // The window did not change: nothing to repaint.
    if (!window_.update(points)) return;
    // Crossing between empty and non-empty adds or removes the pill row and the collecting box, so
    // both the size and the whole card change. A hidden chart takes the full path too, since none
    // of its regions is on screen.
    if (wasCollecting != window_.empty() || !isVisible()) {
        updateGeometry();
        dataChanged();
        return;
    }
    // New points move the plot's ink; the header and the pills change only with their texts.
    // The axis, the symbol, the title and the plot's empty rows stay, so a tick repaints a
    // fraction of the chart.
    layerValid_ = false;
    const QRectF ink = inkRect();
    // Old and new ink are both repainted, the old to clear the previous curve and the new to draw
    // the current one.
    QRegion dirty(shownInk_.united(ink).intersected(layerRect()).toAlignedRect());
    shownInk_ = ink;
    if (std::string value = headerValueText(); value != shownValue_) {
        dirty += headerValueRect(shownValue_, value).toAlignedRect();
        shownValue_ = std::move(value);
    }
    if (auto pills = pillTexts(); pills != shownPills_) {
        // A pill moves when one before it changes width: from the first changed one on.
        std::size_t first = 0;
        while (first < pills.size() && first < shownPills_.size() && pills[first] == shownPills_[first]) ++first;
        QRectF changed = pillsRect();
        // When the number of pills changed, the whole pill row repaints.
        if (first < pills.size() && shownPills_.size() == pills.size()) changed.setLeft(pillLeft(pills, first));
        dirty += changed.toAlignedRect();
        shownPills_ = std::move(pills);
    }
    update(dirty);
}

void MetricChartView::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    dataChanged();
}

void MetricChartView::setStyle(ChartStyle style) {
    if (style == style_) return;
    style_ = style;
    dataChanged();
}

void MetricChartView::setHistoryRange(HistoryRange range) {
    if (range == historyRange_) return;
    historyRange_ = range;
    window_.setWindowSeconds(windowSeconds(range));
    dataChanged();
}

void MetricChartView::setReadingKnown(bool known) {
    if (known == readingKnown_) return;
    readingKnown_ = known;
    // readingKnown_ affects only the header value, so only that strip repaints and the cached plot
    // stays.
    if (std::string value = headerValueText(); value != shownValue_) {
        update(headerValueRect(shownValue_, value).toAlignedRect());
        shownValue_ = std::move(value);
    }
}

double MetricChartView::windowSeconds(HistoryRange range) {
    switch (range) {
        case HistoryRange::oneMinute: return 60;
        case HistoryRange::fiveMinutes: return 300;
        case HistoryRange::fifteenMinutes: return 900;
        case HistoryRange::oneHour: return 3600;
    }
    // The fallback for a value outside the four ranges.
    return 60;
}

std::vector<double> MetricChartView::axisTicks(double lower, double upper, int count) {
    std::vector<double> ticks;
    if (!std::isfinite(lower) || !std::isfinite(upper) || upper <= lower || count < 2) return ticks;
    // For lower 0, upper 100 and count 5: raw is 25 and magnitude 10. Factors 1 and 2 fall short,
    // 2.5 gives step 25, and the ticks are 0, 25, 50, 75 and 100.
    const double raw = (upper - lower) / (count - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude * 10;
    for (double f : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        // A tolerance scaled to the magnitude lets a factor equal to raw in floating point count
        // as enough.
        if (f * magnitude >= raw - 1e-12 * magnitude) {
            step = f * magnitude;
            break;
        }
    }
    // The first multiple of step at or above lower; the tolerance keeps lower itself when the
    // division lands a hair above an integer.
    const double first = std::ceil(lower / step - 1e-9) * step;
    // Values within a billionth of a step of zero become exactly 0, so the label is never a tiny
    // negative.
    for (double v = first; v <= upper + step * 1e-9; v += step) ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

std::string MetricChartView::headerValueText() const {
    const auto s = window_.stats();
    // The dash shows when there are no points, or when the reading is not known even though
    // history exists.
    return s && readingKnown_ ? valueFormat_(s->last) : kDash;
}

bool MetricChartView::isCollecting() const { return window_.empty(); }

std::vector<std::pair<std::string, std::string>> MetricChartView::pillTexts() const {
    const auto s = window_.stats();
    if (!s) return {};
    // Same order as paintPills, which pillLeft and the cache key rely on.
    return {{"Min", valueFormat_(s->min)}, {"Avg", valueFormat_(s->avg)}, {"Max", valueFormat_(s->max)}};
}

std::vector<std::string> MetricChartView::axisLabels() const {
    std::vector<std::string> out;
    for (double v : axisTicks(yScale_.lower, yScale_.upper, kAxisTickCount)) out.push_back(valueFormat_(v));
    return out;
}

qreal MetricChartView::headerHeight() const {
    // At least the symbol's width tall, even with a small caption font.
    return std::max<qreal>(kSymbolWidth,
                           std::ceil(QFontMetricsF(VTLTheme::font(VTLTheme::TextStyle::caption)).height()));
}

qreal MetricChartView::pillHeight() const {
    // Eight pixels beyond the text height: four of padding above and below.
    return std::ceil(QFontMetricsF(VTLTheme::font(VTLTheme::TextStyle::caption2)).height()) + 8;
}

qreal MetricChartView::axisLabelWidth() const {
    const QFontMetricsF fm(VTLTheme::font(VTLTheme::TextStyle::caption2));
    qreal w = 0;
    for (const auto& label : axisLabels()) w = std::max(w, fm.horizontalAdvance(qs(label)));
    // A four-pixel gap before the labels; zero width when there are no ticks.
    return w > 0 ? std::ceil(w) + 4 : 0;
}

QSize MetricChartView::sizeHint() const {
    qreal h = headerHeight() + kSpacing + kChartHeight;
    // The pill row counts only once there is data, so the hint grows when collecting ends;
    // setPoints then calls updateGeometry.
    if (!isCollecting()) h += kSpacing + pillHeight();
    return {240, static_cast<int>(std::ceil(h))};
}

QRectF MetricChartView::chartRect() const { return {0, headerHeight() + kSpacing, qreal(width()), kChartHeight}; }

qreal MetricChartView::markerReach() {
    // The peak marker's radius, or half the line's width where that is more.
    return std::max(std::sqrt(kPeakSymbolSize) / 2, kLineWidth / 2);
}

QRectF MetricChartView::plotRect() const {
    const QRectF c = chartRect();
    // Half a label's height of room so the top and bottom tick labels stay inside the area,
    // and a marker's reach on the leading edge (the trailing one has the labels' gap): a line
    // or a peak marker at either end of the domain is drawn whole.
    const qreal reach = std::ceil(markerReach());
    const qreal inset =
        std::max(reach, std::ceil(QFontMetricsF(VTLTheme::font(VTLTheme::TextStyle::caption2)).height() / 2));
    // The leading edge is inset by the reach and the trailing edge by the label column. Top and
    // bottom take the larger of the reach and half a label height.
    return c.adjusted(reach, inset, -axisLabelWidth(), -inset);
}

void MetricChartView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // At most one drawn point per device pixel column of the plot.
    window_.setColumnLimit(std::size_t(std::max(1.0, std::floor(plotRect().width() * devicePixelRatioF()))));
    // A new size moves every mapped point, so the cached plot is dropped and the ink baseline
    // taken again. A 200 px plot at a pixel ratio of 2 allows 400 columns.
    layerValid_ = false;
    shownInk_ = inkRect();
}

QRectF MetricChartView::layerRect() const {
    // The domain is fixed: values outside it are cut off a marker's reach beyond the plot.
    if (window_.empty()) return chartRect();
    // With data, the layer reaches a marker's reach past the plot on every side, so edge markers
    // are not clipped.
    const qreal reach = markerReach();
    return plotRect().adjusted(-reach, -reach, reach, reach);
}

QRectF MetricChartView::inkRect() const {
    const QRectF layer = layerRect();
    if (window_.empty()) return layer;
    const QRectF plot = plotRect();
    const auto columns = window_.columns();
    // The curve never overshoots its points, so their rows bound the line; areas and bars
    // reach down to the baseline.
    const bool toBaseline = style_ != ChartStyle::line;
    // For lines, top and bottom start at the infinities and close in on the points' rows; for
    // areas and bars both start at the baseline.
    qreal top = toBaseline ? plot.bottom() : std::numeric_limits<qreal>::infinity();
    qreal bottom = toBaseline ? plot.bottom() : -std::numeric_limits<qreal>::infinity();
    for (const auto& c : columns) {
        const qreal y = mapPoint(c.time, c.value, plot, columns.size()).y();
        // A value that maps to a non-finite row falls back to the whole layer.
        if (!std::isfinite(y)) return layer;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    // The peak marker (or the line's half width) and a pixel of antialiasing beyond.
    const qreal reach = markerReach() + 1;
    // Keeps the layer's full width and clips the vertical span to it.
    return QRectF(layer.left(), top - reach, layer.width(), bottom - top + 2 * reach).intersected(layer);
}

QRectF MetricChartView::headerValueRect(const std::string& before, const std::string& after) const {
    const qreal hh = headerHeight();
    const QFontMetricsF fm(VTLTheme::font(VTLTheme::TextStyle::caption));
    const qreal wide = std::max(fm.horizontalAdvance(qs(before)), fm.horizontalAdvance(qs(after)));
    // The title gives way to the value: where it is cut short, the whole header changes.
    const QFontMetricsF title(VTLTheme::font(VTLTheme::TextStyle::caption, QFont::DemiBold));
    // The title's room: the width less the symbol, a gap, the wider of the two values and another
    // gap.
    const qreal titleRoom = width() - (kSymbolWidth + kSpacing) - wide - kSpacing;
    if (title.horizontalAdvance(qs(title_)) > titleRoom) return {0, 0, qreal(width()), hh};
    // A pixel of room on either side for the glyphs' antialiased edges.
    return {width() - wide - 2, 0, wide + 2, hh};
}

qreal MetricChartView::pillLeft(const std::vector<std::pair<std::string, std::string>>& pills, std::size_t index) {
    // Mirrors paintPills: each capsule is 8 + label + 4 + value + 8 wide plus kPillSpacing, so the
    // two must change together.
    const QFontMetricsF lm(VTLTheme::font(VTLTheme::TextStyle::caption2, QFont::DemiBold));
    const QFontMetricsF vm(VTLTheme::font(VTLTheme::TextStyle::caption2));
    qreal x = 0;
    for (std::size_t i = 0; i < index && i < pills.size(); ++i)
        x += 8 + lm.horizontalAdvance(qs(pills[i].first)) + 4 + vm.horizontalAdvance(qs(pills[i].second)) + 8 +
             kPillSpacing;
    // One pixel further left for the capsule's antialiased border, never below zero.
    return std::max<qreal>(0, x - 1);
}

QRectF MetricChartView::pillsRect() const { return {0, chartRect().bottom() + kSpacing, qreal(width()), pillHeight()}; }

QPointF MetricChartView::position(const HistoryPoint& point) const {
    return mapPoint(point.time, point.value, plotRect(), drawnPointCount());
}

QPointF MetricChartView::mapPoint(TimePoint time, double value, QRectF plot, std::size_t drawnCount) const {
    if (style_ == ChartStyle::bar && drawnCount > 0) {
        // Bars are centred in equal slots, so the plot narrows by half a slot at each end: 300 px
        // with 10 bars gives 30 px slots and centres from 15 to 285.
        const qreal slot = plot.width() / static_cast<qreal>(drawnCount);
        plot.adjust(slot / 2, 0, -slot / 2, 0);
    }
    const double span = yScale_.upper - yScale_.lower;
    // A zero or negative span maps every value to the bottom row.
    const double fy = span > 0 ? (value - yScale_.lower) / span : 0.0;
    const qreal y = plot.bottom() - fy * plot.height();
    // With fewer than two points, the one point sits at the plot's horizontal centre.
    if (window_.pointCount() < 2) return {plot.center().x(), y};
    const TimePoint t0 = window_.first().time;
    const double duration = toSeconds(window_.last().time - t0);
    // x follows time between the window's first and last points, so the domain tracks the data: a
    // point 15 s into a 60 s span sits a quarter of the way across.
    const double fx = duration > 0 ? toSeconds(time - t0) / duration : 0.5;
    return {plot.left() + fx * plot.width(), y};
}

void MetricChartView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect dirty = event->rect();
    const auto s = window_.stats();
    // The header is painted only when the dirty rectangle reaches into it.
    if (dirty.top() < int(std::ceil(headerHeight()))) paintHeader(p);
    // The axis needs points, so a collecting chart shows only its box.
    if (s && dirty.intersects(chartRect().toAlignedRect())) paintAxis(p);
    // The series is drawn into its own layer and copied: the translucent area and bars are
    // drawn once per change of the data, not on every repaint of the card around them.
    const QRectF layer = layerRect();
    const QRect aligned = layer.toAlignedRect();
    // Drawn at the aligned top-left, matching the translation plotLayer paints with.
    if (dirty.intersects(aligned)) p.drawImage(aligned.topLeft(), plotLayer(layer));
    // The pills too: their rounded shapes are drawn once per change of their texts.
    if (s && dirty.intersects(pillsRect().toAlignedRect())) {
        const QRect pills = pillsRect().toAlignedRect();
        p.drawImage(pills.topLeft(), pillsLayer(pills.size(), *s));
    }
}

void MetricChartView::paintHeader(QPainter& p) const {
    const qreal hh = headerHeight();
    SymbolImage::draw(p, QRectF(0, (hh - 12) / 2, kSymbolWidth, 12), symbol_, color_);
    const qreal x = kSymbolWidth + kSpacing;
    const QString value = qs(headerValueText());
    p.setFont(VTLTheme::font(VTLTheme::TextStyle::caption));
    const qreal valueWidth = QFontMetricsF(p.font()).horizontalAdvance(value);
    p.setPen(VTLTheme::primaryText());
    p.drawText(QRectF(0, 0, width(), hh), Qt::AlignRight | Qt::AlignVCenter, value);
    p.setFont(VTLTheme::font(VTLTheme::TextStyle::caption, QFont::DemiBold));
    p.setPen(VTLTheme::secondaryText());
    const QRectF titleRect(x, 0, std::max<qreal>(0, width() - x - valueWidth - kSpacing), hh);
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(qs(title_), Qt::ElideRight, titleRect.width()));
}

void MetricChartView::paintAxis(QPainter& p) const {
    // Grid lines and value labels on the trailing edge; no x axis.
    const QRectF area = chartRect();
    const QRectF plot = plotRect();
    const double span = yScale_.upper - yScale_.lower;
    p.setFont(VTLTheme::font(VTLTheme::TextStyle::caption2));
    for (double v : axisTicks(yScale_.lower, yScale_.upper, kAxisTickCount)) {
        const qreal y = plot.bottom() - (span > 0 ? (v - yScale_.lower) / span : 0) * plot.height();
        p.setPen(QPen(quaternaryText(), 0.5));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(VTLTheme::secondaryText());
        p.drawText(QRectF(plot.right() + 4, y - 8, area.right() - plot.right() - 4, 16),
                   Qt::AlignLeft | Qt::AlignVCenter, qs(valueFormat_(v)));
    }
}

const QImage& MetricChartView::plotLayer(const QRectF& layerRect) {
    const QRect aligned = layerRect.toAlignedRect();
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = aligned.size() * dpr;
    // Reused while valid at the same pixel size and ratio; moving to a screen with another ratio
    // redraws it.
    if (layerValid_ && layer_.size() == pixels && layer_.devicePixelRatio() == dpr) return layer_;
    layerValid_ = true;
    layer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    layer_.setDevicePixelRatio(dpr);
    layer_.fill(Qt::transparent);
    // A layer of zero size stays empty.
    if (pixels.isEmpty()) return layer_;
    QPainter p(&layer_);
    p.setRenderHint(QPainter::Antialiasing);
    // Painted in widget coordinates shifted so the aligned top-left is the image origin.
    p.translate(-aligned.topLeft());
    p.setClipRect(layerRect);
    // The translucent shapes replace the layer's transparent pixels (the same result as
    // blending onto nothing, without a blend over many rows); the opaque line and marker blend.
    p.setCompositionMode(QPainter::CompositionMode_Source);

    // Collecting: a rounded box with centred text replaces the series.
    if (window_.empty()) {
        const QRectF area = chartRect();
        QPainterPath box;
        box.addRoundedRect(area, 6, 6);
        p.fillPath(box, quaternaryFill());
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setFont(VTLTheme::font(VTLTheme::TextStyle::caption2));
        p.setPen(VTLTheme::tertiaryText());
        p.drawText(area, Qt::AlignCenter, QString::fromUtf8(kCollecting));
        return layer_;
    }

    const QRectF plot = plotRect();
    const auto columns = window_.columns();
    std::vector<QPointF> pts;
    pts.reserve(columns.size());
    // Each column is mapped with the column count, which bar style uses for its slots.
    for (const auto& c : columns) pts.push_back(mapPoint(c.time, c.value, plot, columns.size()));
    const qreal baseline = plot.bottom();
    if (style_ == ChartStyle::bar) {
        const qreal slot = plot.width() / static_cast<qreal>(columns.size());
        // Bars take 60% of their slot, at least one pixel, and span from the baseline to the value
        // in either direction.
        const qreal barWidth = std::max<qreal>(1, slot * 0.6);
        for (const auto& pt : pts)
            p.fillRect(QRectF(pt.x() - barWidth / 2, std::min(pt.y(), baseline), barWidth, std::abs(baseline - pt.y())),
                       alpha(color_, 0.85));
        // Blending resumes only after the bar fills are in.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        const QPainterPath curve = monotoneCurve(pts);
        if (style_ == ChartStyle::area) {
            QPainterPath fill = curve;
            // The area closes down to the baseline below the first and last points.
            fill.lineTo(pts.back().x(), baseline);
            fill.lineTo(pts.front().x(), baseline);
            fill.closeSubpath();
            // The gradient is fixed to the plot and not the curve: 0.3 of the colour's alpha at
            // the plot top, 0.05 at the bottom.
            QLinearGradient g(QPointF(0, plot.top()), QPointF(0, plot.bottom()));
            g.setColorAt(0, alpha(color_, 0.3));
            g.setColorAt(1, alpha(color_, 0.05));
            p.fillPath(fill, g);
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Flat caps keep the line from reaching past its first and last points.
        QPen pen(color_, kLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.strokePath(curve, pen);
    }
    if (const auto peak = window_.peak()) {
        // The marker sits on the newest point with the window's maximum, mapped with the same
        // column count so it lands on the curve or bar.
        const QPointF c = mapPoint(peak->time, peak->value, plot, columns.size());
        const qreal r = std::sqrt(kPeakSymbolSize) / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(c, r, r);
    }
    return layer_;
}

const QImage& MetricChartView::pillsLayer(const QSize& size, const Stats& s) {
    const qreal dpr = devicePixelRatioF();
    std::string key;
    // The cache key joins the pill texts as "label=value;" for each pill.
    for (const auto& [label, value] : pillTexts()) key += label + '=' + value + ';';
    if (key == pillsKey_ && pillsLayer_.size() == size * dpr && pillsLayer_.devicePixelRatio() == dpr)
        return pillsLayer_;
    pillsKey_ = std::move(key);
    pillsLayer_ = QImage(size * dpr, QImage::Format_ARGB32_Premultiplied);
    pillsLayer_.setDevicePixelRatio(dpr);
    pillsLayer_.fill(Qt::transparent);
    // A null image, as at zero size, is returned unpainted.
    if (pillsLayer_.isNull()) return pillsLayer_;
    QPainter p(&pillsLayer_);
    p.setRenderHint(QPainter::Antialiasing);
    // Passes the fractional part of the pills' top, so the capsules keep the sub-pixel offset they
    // would have if painted directly, since the image is placed at the aligned top.
    paintPills(p, s, pillsRect().top() - std::floor(pillsRect().top()));
    return pillsLayer_;
}

void MetricChartView::paintPills(QPainter& p, const Stats& s, qreal top) const {
    const QFont labelFont = VTLTheme::font(VTLTheme::TextStyle::caption2, QFont::DemiBold);
    const QFont valueFont = VTLTheme::font(VTLTheme::TextStyle::caption2);
    const QFontMetricsF lm(labelFont), vm(valueFont);
    const qreal h = pillHeight();
    qreal x = 0;
    const std::pair<const char*, double> pills[] = {{"Min", s.min}, {"Avg", s.avg}, {"Max", s.max}};
    for (const auto& [label, value] : pills) {
        const QString l = QString::fromLatin1(label);
        const QString v = qs(valueFormat_(value));
        // The same width formula as pillLeft.
        const qreal w = 8 + lm.horizontalAdvance(l) + 4 + vm.horizontalAdvance(v) + 8;
        const QRectF capsule(x, top, w, h);
        QPainterPath path;
        path.addRoundedRect(capsule, h / 2, h / 2);
        fillPathInBands(p, path, QColor::fromRgbF(1, 1, 1, 0.04f));
        QPainterPath border;
        border.addRoundedRect(capsule.adjusted(0.25, 0.25, -0.25, -0.25), h / 2 - 0.25, h / 2 - 0.25);
        strokePathInBands(p, border, QPen(VTLTheme::cardBorder(), 0.5));
        p.setFont(labelFont);
        p.setPen(VTLTheme::secondaryText());
        p.drawText(QRectF(x + 8, top, lm.horizontalAdvance(l) + 1, h), Qt::AlignLeft | Qt::AlignVCenter, l);
        p.setFont(valueFont);
        p.setPen(VTLTheme::primaryText());
        p.drawText(QRectF(x + 8 + lm.horizontalAdvance(l) + 4, top, vm.horizontalAdvance(v) + 1, h),
                   Qt::AlignLeft | Qt::AlignVCenter, v);
        x += w + kPillSpacing;
    }
}

void feedCharts(std::span<const ChartFeed> feeds, const DisplayPreferences& prefs) {
    for (const auto& f : feeds) {
        // A chart that is switched off gets no other update and keeps its last data.
        f.chart->setVisible(f.on);
        if (!f.on) continue;
        // Falls back to the chart's own colour when the override is not six hexadecimal digits.
        f.chart->setColor(ChartTints::color(f.colorOverride, f.fallback));
        f.chart->setStyle(prefs.chartStyle);
        // The range first: a longer window is filled from the series handed over next.
        f.chart->setHistoryRange(prefs.historyRange);
        f.chart->setPoints(f.points);
        // After the points, so the header shows the new latest value or a dash.
        f.chart->setReadingKnown(f.known);
    }
}

QString MetricChartView::accessibleFigureDescription() const {
    if (isCollecting()) return QString::fromUtf8(kCollecting);
    // Reads as "Value" and the header value, then ", Min", ", Avg" and ", Max", each with its
    // figure.
    std::string text = "Value " + headerValueText();
    for (const auto& [label, value] : pillTexts()) text += ", " + label + " " + value;
    return qs(text);
}

}  // namespace vtl
