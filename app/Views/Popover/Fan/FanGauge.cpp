/*
 * Draws a fan's speed as a rounded track, a cyan-to-orange fill up to the current speed and a thin
 * marker at the target. setValues stores the figures and asks for a repaint only when one of them
 * changed. paintEvent reads them back and maps each speed to a width through fraction, which also
 * decides whether anything beyond the track is drawn.
 */
#include "Views/Popover/Fan/FanGauge.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "Views/VTLTheme.h"

namespace vtl {

std::optional<double> FanGauge::fraction(int value, int min, int max) {
    const double span = static_cast<double>(max) - min;
    // The negated comparison also turns a NaN span into nothing. Min equal to max, or max below
    // min, leaves the gauge blank. Example: 1200 in 1000...3000 gives 200 / 2000 = 0.1.
    if (!(span >= 1)) return std::nullopt;
    return std::clamp((static_cast<double>(value) - min) / span, 0.0, 1.0);
}

FanGauge::FanGauge() {
    setFixedHeight(kMarkerHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FanGauge::setValues(std::optional<int> current, std::optional<int> target, int min, int max) {
    if (current == current_ && target == target_ && min == min_ && max == max_) return;
    current_ = current;
    target_ = target;
    min_ = min;
    max_ = max;
    update();
}

void FanGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const QRectF track(0, (kMarkerHeight - kHeight) / 2.0, w, kHeight);
    QPainterPath capsule;
    capsule.addRoundedRect(track, kHeight / 2.0, kHeight / 2.0);
    QColor trackColor = VTLTheme::secondaryText();
    trackColor.setAlphaF(0.15f);
    p.fillPath(capsule, trackColor);
    // Passing min_ as the value only tests the span. Once this passes, every fraction call below
    // has a value, which the target's dereference relies on.
    if (!fraction(min_, min_, max_)) return;
    // An unknown speed fills nothing: the track alone, never the last speed.
    const auto fill = current_ ? fraction(*current_, min_, max_) : std::nullopt;
    if (fill && *fill > 0) {
        QLinearGradient gradient(0, 0, w, 0);
        gradient.setColorAt(0, VTLTheme::cyan());
        gradient.setColorAt(1, VTLTheme::orange());
        QPainterPath bar;
        bar.addRoundedRect(QRectF(track.left(), track.top(), w * *fill, kHeight), kHeight / 2.0, kHeight / 2.0);
        p.fillPath(bar, gradient);
    }
    if (target_) {
        QColor marker = VTLTheme::primaryText();
        marker.setAlphaF(0.4f);
        const qreal x = w * *fraction(*target_, min_, max_);
        // The marker is kept 1.5 px inside the right edge, so a target at the maximum still shows.
        p.fillRect(QRectF(std::min(x, w - 1.5), 0, 1.5, kMarkerHeight), marker);
    }
}

}  // namespace vtl
