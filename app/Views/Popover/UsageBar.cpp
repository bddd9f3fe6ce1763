/*
 * Draws a horizontal usage bar: a rounded track and, over it, a rounded gradient fill whose width
 * follows a value clamped to 0…1. setValue animates the drawn fraction shown_ from wherever it
 * stands toward the new target while the widget is visible, and jumps straight to it otherwise.
 * value_ keeps the raw value only so that repeated calls can be skipped.
 */
#include "Views/Popover/UsageBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Views/VTLTheme.h"

namespace vtl {

UsageBar::UsageBar(double value, QColor tint, QWidget* parent)
    : QWidget(parent), value_(value), tint_(tint), shown_(shownFraction(value)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation_.setDuration(kAnimationMs);
    animation_.setEasingCurve(QEasingCurve::OutQuad);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toDouble();
        update();
    });
}

double UsageBar::shownFraction(double value) {
    // NaN, negatives and zero all fail the test and give 0; anything above 1 gives 1, so 1.4 draws
    // a full bar and -0.2 an empty one.
    if (!(value > 0)) return 0;  // also NaN
    return std::min(value, 1.0);
}

qreal UsageBar::fillWidth(double value, qreal width) {
    // At least kMinimumFill, so even an empty bar shows a sliver; 0.25 of a 200-wide bar gives 50.
    return std::max<qreal>(kMinimumFill, shownFraction(value) * width);
}

qreal UsageBar::displayedFillWidth() const { return std::max<qreal>(kMinimumFill, shown_ * width()); }

void UsageBar::setValue(double value) {
    // NaN never equals itself, so without this check a second NaN would restart the animation.
    if (value == value_ || (std::isnan(value) && std::isnan(value_))) return;
    value_ = value;
    const double target = shownFraction(value);
    animation_.stop();
    if (!isVisible()) {
        shown_ = target;
        update();
        return;
    }
    // Starting from shown_ rather than the old value lets a change that arrives mid-animation
    // continue from the width already drawn.
    animation_.setStartValue(shown_);
    animation_.setEndValue(target);
    animation_.start();
}

void UsageBar::setTint(const QColor& tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void UsageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QColor track = VTLTheme::secondaryText();
    // The track takes 15% of the secondary text colour's alpha, and the fill below fades from the
    // tint to 70% of its alpha at the right end.
    track.setAlphaF(track.alphaF() * 0.15f);
    QPainterPath trackPath;
    trackPath.addRoundedRect(bounds, kRadius, kRadius);
    p.fillPath(trackPath, track);

    const QRectF fill(bounds.left(), bounds.top(), displayedFillWidth(), bounds.height());
    QLinearGradient g(fill.topLeft(), fill.topRight());
    QColor end = tint_;
    end.setAlphaF(tint_.alphaF() * 0.7f);
    g.setColorAt(0, tint_);
    g.setColorAt(1, end);
    QPainterPath fillPath;
    fillPath.addRoundedRect(fill, kRadius, kRadius);
    p.fillPath(fillPath, g);
}

}  // namespace vtl
