/*
 * Draws one usage bar whose fill length is driven by a LengthAnimation. setValue slides between
 * known values and jumps when the value becomes or stops being NaN. resizeEvent jumps to the new
 * length. The frame callback repaints only the span the fill covers. paintEvent draws the track,
 * then the gradient fill.
 */
#include "Views/Popover/Parts/UsageBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Models/Format.h"
#include "Views/OnScreen.h"
#include "Views/VTLTheme.h"

namespace vtl {

UsageBar::UsageBar(const FrameClock& frames, double value, QColor tint, QWidget* parent)
    : QWidget(parent),
      value_(value),
      tint_(tint),
      fill_(
          frames, std::chrono::milliseconds(kAnimationMs), [this] { return isOnScreen(*this); },
          [this](const std::vector<LengthAnimation::Move>& moves) {
              // The gradient spans the fill, so the whole fill changes with its length.
              const double longest = std::max(moves.front().from, moves.front().to);
              // Repaints from the left edge to the longer length plus one pixel, covering both
              // growth and shrinkage.
              update(QRect(0, 0, int(std::ceil(longest)) + 1, height()));
          }) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fill_.jumpTo({fillWidth(value_, width())});
}

QString UsageBar::accessibleFigureName() const { return QString::fromStdString(format::percent(value_)); }

qreal UsageBar::fillWidth(double value, qreal width) {
    // An unknown value is no length at all: even the stub of a 0 would read as a figure.
    if (std::isnan(value)) return 0;
    // For width 200: 0.42 gives 84, 1.5 clamps to 200, and 0 or a negative gives the 2 px stub.
    const double fraction = value > 0 ? std::min(value, 1.0) : 0.0;
    return std::max<qreal>(kMinimumFill, fraction * width);
}

qreal UsageBar::displayedFillWidth() const { return fill_.drawn(0); }

void UsageBar::setValue(double value) {
    // NaN never equals itself, so two unknowns need the separate test to count as unchanged.
    if (value == value_ || (std::isnan(value) && std::isnan(value_))) return;
    const bool wasKnown = !std::isnan(value_);
    value_ = value;
    if (!wasKnown || std::isnan(value)) {
        // The fill goes, or comes, at once: sliding to nothing would show a falling value.
        const qreal before = displayedFillWidth();
        fill_.jumpTo({fillWidth(value, width())});
        update(QRect(0, 0, int(std::ceil(std::max(before, displayedFillWidth()))) + 1, height()));
        return;
    }
    // The second argument is one device pixel in logical pixels.
    fill_.animateTo({fillWidth(value, width())}, 1 / devicePixelRatioF());
}

void UsageBar::setTint(const QColor& tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void UsageBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize jumps rather than slides, so the fill follows the new width at once.
    fill_.jumpTo({fillWidth(value_, width())});
}

void UsageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QColor track = VTLTheme::secondaryText();
    track.setAlphaF(track.alphaF() * 0.15f);
    QPainterPath trackPath;
    trackPath.addRoundedRect(bounds, kRadius, kRadius);
    p.fillPath(trackPath, track);

    if (displayedFillWidth() <= 0) return;
    const QRectF fill(bounds.left(), bounds.top(), displayedFillWidth(), bounds.height());
    QLinearGradient g(fill.topLeft(), fill.topRight());
    QColor end = tint_;
    // The gradient fades to 70% of the tint's opacity at the fill's end.
    end.setAlphaF(tint_.alphaF() * 0.7f);
    g.setColorAt(0, tint_);
    g.setColorAt(1, end);
    QPainterPath fillPath;
    fillPath.addRoundedRect(fill, kRadius, kRadius);
    p.fillPath(fillPath, g);
}

}  // namespace vtl
