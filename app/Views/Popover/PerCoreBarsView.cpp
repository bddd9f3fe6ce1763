/*
 * Paints per-core usage as one widget: a header with symbol, title and core count, then a row per
 * value with label, bar and percentage. setValues stores the fractions drawn now in from_ and
 * restarts a 0-to-1 eased animation. shownFraction blends from_ toward each value by progress_,
 * which that animation sets. headerHeight, rowHeight and barRect give the geometry that sizeHint
 * and paintEvent share.
 */
#include "Views/Popover/PerCoreBarsView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Views/SymbolImage.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

QColor alpha(QColor c, double a) {
    c.setAlphaF(float(c.alphaF() * a));
    return c;
}

double clampedFraction(double v) {
    // Negatives and NaN map to 0, values above 1 to 1.
    if (!(v > 0)) return 0;  // also NaN
    return std::min(v, 1.0);
}

QFont captionFont() { return VTLTheme::font(VTLTheme::TextStyle::caption); }
QFont monoCaptionFont() {
    // A fixed-width face so row labels line up, sized like the caption style.
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setPixelSize(qRound(VTLTheme::pixelSize(VTLTheme::TextStyle::caption)));
    f.setStyleHint(QFont::Monospace);
    return f;
}

}  // namespace

PerCoreBarsView::PerCoreBarsView(std::string title, std::string symbol, std::vector<double> values,
                                 std::string labelPrefix, QColor tint, QWidget* parent)
    : QWidget(parent),
      title_(std::move(title)),
      symbol_(std::move(symbol)),
      values_(std::move(values)),
      labelPrefix_(std::move(labelPrefix)),
      tint_(tint) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation_.setDuration(kAnimationMs);
    animation_.setEasingCurve(QEasingCurve::OutQuad);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toDouble();
        update();
    });
}

std::string PerCoreBarsView::percent(double value) {
    if (!std::isfinite(value)) return "\u2014";
    // Adding 0.0 turns a rounded -0 into +0, so -0.001 prints "0%" rather than "-0%"; 0.426 prints
    // "43%".
    return fmt::format("{:.0f}%", std::round(value * 100) + 0.0);
}

std::string PerCoreBarsView::coreCountText(std::size_t count) { return fmt::format("{} Cores", count); }

std::string PerCoreBarsView::rowLabel(const std::string& prefix, std::size_t index) {
    // Indices are zero-based: prefix "C" and index 3 give "C3".
    return fmt::format("{}{}", prefix, index);
}

qreal PerCoreBarsView::fillWidth(double value, qreal width) {
    // 0.5 of 160 gives 80; 0 or NaN gives the 2 px stub.
    return std::max<qreal>(kMinimumFill, clampedFraction(value) * width);
}

double PerCoreBarsView::shownFraction(std::size_t row) const {
    const double to = clampedFraction(values_[row]);
    // Rows without a start fraction (added by a longer list), and all rows once the animation
    // ends, draw the target; otherwise from 0.2 to 0.6 at progress 0.5 draws 0.4.
    if (row >= from_.size() || progress_ >= 1) return to;
    return from_[row] + (to - from_[row]) * progress_;
}

void PerCoreBarsView::setValues(std::vector<double> values) {
    if (values == values_) return;
    // Captures what is drawn now, mid-animation included, so the new reading slides from there
    // instead of snapping.
    std::vector<double> shown(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) shown[i] = shownFraction(i);
    const bool countChanged = values.size() != values_.size();
    values_ = std::move(values);
    from_ = std::move(shown);
    animation_.stop();
    // A hidden view skips the animation and shows the values at once.
    if (isVisible()) {
        progress_ = 0;
        animation_.start();
    } else {
        progress_ = 1;
    }
    // The row count sets sizeHint's height, so the layout must hear of it.
    if (countChanged) updateGeometry();
    update();
}

void PerCoreBarsView::setTitle(std::string title) {
    if (title == title_) return;
    title_ = std::move(title);
    update();
}

qreal PerCoreBarsView::headerHeight() const { return std::ceil(QFontMetricsF(captionFont()).height()); }

qreal PerCoreBarsView::rowHeight() const {
    return std::max<qreal>(kBarHeight, std::ceil(QFontMetricsF(monoCaptionFont()).height()));
}

QSize PerCoreBarsView::sizeHint() const {
    const auto n = static_cast<qreal>(values_.size());
    qreal h = headerHeight();
    // For 4 rows: header, one kSpacing, four row heights and three kRowSpacing gaps.
    if (n > 0) h += kSpacing + n * rowHeight() + (n - 1) * kRowSpacing;
    return {200, static_cast<int>(std::ceil(h))};
}

QRectF PerCoreBarsView::barRect(std::size_t row) const {
    const qreal top = headerHeight() + kSpacing + static_cast<qreal>(row) * (rowHeight() + kRowSpacing);
    const qreal left = kLabelWidth + kColumnSpacing;
    // The bar fills what lies between the label and percentage columns, never below 0 wide,
    // centred vertically in its row.
    const qreal w = std::max<qreal>(0, width() - left - kColumnSpacing - kPercentWidth);
    return {left, top + (rowHeight() - kBarHeight) / 2, w, kBarHeight};
}

void PerCoreBarsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();

    // Header: symbol, upper-cased title, and the core count at the trailing edge.
    const qreal hh = headerHeight();
    qreal x = 0;
    // The title moves past the symbol only when the draw call returns true.
    if (SymbolImage::draw(p, QRectF(0, 0, hh, hh), symbol_, tint_)) x = hh + kSpacing;
    p.setFont(VTLTheme::font(VTLTheme::TextStyle::caption, QFont::DemiBold));
    p.setPen(VTLTheme::secondaryText());
    const QString count = QString::fromStdString(coreCountText(values_.size()));
    p.drawText(QRectF(x, 0, w - x, hh), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(title_).toUpper());
    p.setFont(VTLTheme::font(VTLTheme::TextStyle::caption2));
    p.setPen(VTLTheme::tertiaryText());
    p.drawText(QRectF(0, 0, w, hh), Qt::AlignRight | Qt::AlignVCenter, count);

    // Rows.
    const QFont mono = monoCaptionFont();
    const QFont digits = captionFont();
    const qreal rh = rowHeight();
    for (std::size_t i = 0; i < values_.size(); ++i) {
        const QRectF bar = barRect(i);
        const qreal top = bar.center().y() - rh / 2;
        p.setPen(VTLTheme::secondaryText());
        p.setFont(mono);
        p.drawText(QRectF(0, top, kLabelWidth, rh), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(rowLabel(labelPrefix_, i)));
        QPainterPath track;
        track.addRoundedRect(bar, kBarRadius, kBarRadius);
        p.fillPath(track, alpha(VTLTheme::secondaryText(), 0.18));
        QPainterPath fill;
        fill.addRoundedRect(
            QRectF(bar.left(), bar.top(), std::max<qreal>(kMinimumFill, shownFraction(i) * bar.width()), bar.height()),
            kBarRadius, kBarRadius);
        p.fillPath(fill, alpha(tint_, 0.85));
        p.setFont(digits);
        // The percentage shows the new value at once while the bar still slides toward it.
        p.drawText(QRectF(w - kPercentWidth, top, kPercentWidth, rh), Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdString(percent(values_[i])));
    }
}

}  // namespace vtl
