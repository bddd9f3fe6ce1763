/*
 * Draws one cluster's per-core loads as a header plus one labelled bar and percent per core, all
 * painted by this single widget. Every row's geometry comes from rowRect, barRect and percentRect,
 * which use the font heights measured once in the constructor and the current width. The drawn
 * fill lengths live in fills_: setValues and resizeEvent turn values into pixel targets with
 * targets() and then jump or animate to them. The animation reports the rows that moved to
 * repaintMoves, which repaints only those strips, and paintEvent redraws only the header, labels,
 * bars and percents that the dirty rectangle touches.
 */
#include "Views/Popover/CPU/PerCoreBarsView.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Models/Format.h"
#include "Views/OnScreen.h"
#include "Views/SymbolImage.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

QColor alpha(QColor c, double a) {
    c.setAlphaF(float(c.alphaF() * a));
    return c;
}

// Zero, negative values and NaN all give 0, because !(v > 0) is true for NaN; values above 1 are
// capped, so 1.3 gives 1.0.
double clampedFraction(double v) {
    if (!(v > 0)) return 0;  // also NaN
    return std::min(v, 1.0);
}

QFont captionFont() { return VTLTheme::font(VTLTheme::TextStyle::caption); }
QFont monoCaptionFont() {
    // A fixed-pitch face keeps labels of equal length equally wide; the Monospace style hint lets
    // Qt pick another fixed-pitch font when this family is missing.
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setPixelSize(qRound(VTLTheme::pixelSize(VTLTheme::TextStyle::caption)));
    f.setStyleHint(QFont::Monospace);
    return f;
}

}  // namespace

// fills_ gets the page's frame clock, the 200 ms duration, a predicate asking whether this widget
// is on screen, and repaintMoves as the callback for rows whose drawn length changed.
PerCoreBarsView::PerCoreBarsView(const FrameClock& frames, std::string title, std::string symbol,
                                 std::vector<double> values, std::string labelPrefix, QColor tint, QWidget* parent)
    : QWidget(parent),
      title_(std::move(title)),
      symbol_(std::move(symbol)),
      values_(std::move(values)),
      labelPrefix_(std::move(labelPrefix)),
      tint_(tint),
      titleFont_(VTLTheme::headerFont()),
      countFont_(VTLTheme::font(VTLTheme::TextStyle::caption2)),
      labelFont_(monoCaptionFont()),
      digitsFont_(captionFont()),
      headerHeight_(std::ceil(QFontMetricsF(captionFont()).height())),
      rowHeight_(std::max<qreal>(kBarHeight, std::ceil(QFontMetricsF(labelFont_).height()))),
      fills_(
          frames, std::chrono::milliseconds(kAnimationMs), [this] { return isOnScreen(*this); },
          [this](const std::vector<LengthAnimation::Move>& moves) { repaintMoves(moves); }) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Starts at the final lengths, with no slide from zero; resizeEvent jumps again once the real
    // width is known.
    fills_.jumpTo(targets());
}

std::string PerCoreBarsView::coreCountText(std::size_t count) { return fmt::format("{} Cores", count); }

std::string PerCoreBarsView::rowLabel(const std::string& prefix, std::size_t index) {
    return fmt::format("{}{}", prefix, index);
}

// Example: value 0.42 in a 100 px bar gives 42; value 0.005 gives 0.5, which is raised to
// kMinimumFill (2) so an idle core still shows a sliver.
qreal PerCoreBarsView::fillWidth(double value, qreal width) {
    return std::max<qreal>(kMinimumFill, clampedFraction(value) * width);
}

// Every bar has the same width, so row 0's width serves for each row.
std::vector<double> PerCoreBarsView::targets() const {
    std::vector<double> out(values_.size());
    if (values_.empty()) return out;
    const qreal w = barRect(0).width();
    for (std::size_t i = 0; i < values_.size(); ++i) out[i] = fillWidth(values_[i], w);
    return out;
}

void PerCoreBarsView::setValues(std::vector<double> values) {
    if (values == values_) return;
    // Rows were added or removed: lengths snap without animation, and updateGeometry runs because
    // sizeHint's height depends on the row count.
    if (values.size() != values_.size()) {
        values_ = std::move(values);
        fills_.jumpTo(targets());
        updateGeometry();
        update();
        return;
    }
    // Same row count: only percent cells whose formatted text differs are repainted, so a change
    // below the format's precision leaves the text untouched.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (format::percent(values[i]) != format::percent(values_[i])) update(percentRect(i).toAlignedRect());
    values_ = std::move(values);
    // The second argument is one physical pixel in logical units, e.g. 0.5 at a device pixel ratio
    // of 2.
    fills_.animateTo(targets(), 1 / devicePixelRatioF());
}

void PerCoreBarsView::repaintMoves(const std::vector<LengthAnimation::Move>& moves) {
    for (const auto& m : moves) {
        const QRectF bar = barRect(m.index);
        const double shorter = std::min(m.from, m.to), longer = std::max(m.from, m.to);
        // The rounded end reaches back a radius; a fill shorter than its two ends changes whole.
        const qreal left = shorter < 2 * kBarRadius ? bar.left() : bar.left() + shorter - kBarRadius;
        // Example with radius 3 and a fill moving from 40 to 50: shorter is 40, at least 6, so
        // left is bar.left() + 37, and the update spans bar.left() + 36 to bar.left() + 51 with
        // one pixel of margin for antialiasing.
        update(QRectF(left - 1, bar.top() - 1, bar.left() + longer + 1 - (left - 1), bar.height() + 2).toAlignedRect());
    }
}

void PerCoreBarsView::setTitle(std::string title) {
    if (title == title_) return;
    title_ = std::move(title);
    // Only the header band repaints; a new title changes no geometry.
    update(QRect(0, 0, width(), int(std::ceil(headerHeight()))));
}

void PerCoreBarsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The bar width follows the widget width, so lengths jump to the new targets instead of
    // sliding.
    fills_.jumpTo(targets());
}

QSize PerCoreBarsView::sizeHint() const {
    const auto n = static_cast<qreal>(values_.size());
    qreal h = headerHeight();
    // Example with an assumed header and row height of 15: eight cores give 15 + 6 + 8 × 15 + 7 ×
    // 4 = 169.
    if (n > 0) h += kSpacing + n * rowHeight() + (n - 1) * kRowSpacing;
    return {200, static_cast<int>(std::ceil(h))};
}

QRectF PerCoreBarsView::rowRect(std::size_t row) const {
    const qreal top = headerHeight() + kSpacing + static_cast<qreal>(row) * (rowHeight() + kRowSpacing);
    return {0, top, qreal(width()), rowHeight()};
}

QRectF PerCoreBarsView::barRect(std::size_t row) const {
    const QRectF r = rowRect(row);
    const qreal left = kLabelWidth + kColumnSpacing;
    // Width 200 gives left 34 and a bar 200 − 34 − 8 − 38 = 120 wide; a narrower widget clamps the
    // width at 0.
    const qreal w = std::max<qreal>(0, width() - left - kColumnSpacing - kPercentWidth);
    return {left, r.top() + (r.height() - kBarHeight) / 2, w, kBarHeight};
}

QRectF PerCoreBarsView::percentRect(std::size_t row) const {
    const QRectF r = rowRect(row);
    return {width() - kPercentWidth, r.top(), kPercentWidth, r.height()};
}

void PerCoreBarsView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect dirty = event->rect();
    const qreal w = width();

    // Header: symbol, upper-cased title, and the core count at the trailing edge.
    const qreal hh = headerHeight();
    // The header is redrawn only when the dirty area starts above its bottom edge.
    if (dirty.top() < hh) {
        qreal x = 0;
        // The title moves right only when a symbol image was actually drawn.
        if (SymbolImage::draw(p, QRectF(0, 0, hh, hh), symbol_, tint_)) x = hh + kSpacing;
        p.setFont(titleFont_);
        p.setPen(VTLTheme::secondaryText());
        const QString count = QString::fromStdString(coreCountText(values_.size()));
        p.drawText(QRectF(x, 0, w - x, hh), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(title_).toUpper());
        p.setFont(countFont_);
        p.setPen(VTLTheme::tertiaryText());
        p.drawText(QRectF(0, 0, w, hh), Qt::AlignRight | Qt::AlignVCenter, count);
    }

    // Rows: only those the repaint touches, and in them only the parts it touches.
    const QColor trackColor = alpha(VTLTheme::secondaryText(), 0.18);
    const QColor fillColor = alpha(tint_, 0.85);
    for (std::size_t i = 0; i < values_.size(); ++i) {
        const QRectF row = rowRect(i);
        if (!dirty.intersects(row.toAlignedRect())) continue;
        const QRectF bar = barRect(i);
        p.setPen(VTLTheme::secondaryText());
        // Labels are drawn only when the dirty area reaches into the label column.
        if (dirty.left() < kLabelWidth) {
            p.setFont(labelFont_);
            p.drawText(QRectF(0, row.top(), kLabelWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromStdString(rowLabel(labelPrefix_, i)));
        }
        // The one-pixel growth matches the margin repaintMoves adds; the track is repainted under
        // the fill because both edges are antialiased.
        if (dirty.intersects(bar.toAlignedRect().adjusted(-1, -1, 1, 1))) {
            QPainterPath track;
            track.addRoundedRect(bar, kBarRadius, kBarRadius);
            p.fillPath(track, trackColor);
            QPainterPath fill;
            // The length is the animation's current one, not values_, so frames in mid-slide show
            // the in-between length.
            fill.addRoundedRect(QRectF(bar.left(), bar.top(), fills_.drawn(i), bar.height()), kBarRadius, kBarRadius);
            p.fillPath(fill, fillColor);
        }
        const QRectF text = percentRect(i);
        if (dirty.intersects(text.toAlignedRect())) {
            p.setFont(digitsFont_);
            p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(format::percent(values_[i])));
        }
    }
}

// No cores give an empty string; rows are joined with ", ".
QString PerCoreBarsView::accessibleFigureDescription() const {
    std::string rows;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i) rows += ", ";
        rows += rowLabel(labelPrefix_, i) + " " + format::percent(values_[i]);
    }
    return QString::fromStdString(rows);
}

}  // namespace vtl
