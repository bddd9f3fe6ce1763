/*
 * Draws kDots dots evenly round the widget's centre, with the dot at index step_ at full theme
 * alpha and each dot behind it fainter. step_ advances on one QBasicTimer that runs only between
 * showEvent and hideEvent, so a hidden spinner takes no ticks.
 */
#include "Views/ActivitySpinner.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>
#include <numbers>

#include "Views/VTLTheme.h"

namespace vtl {

ActivitySpinner::ActivitySpinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    const qreal radius = size_ * 0.36;
    const qreal dot = size_ * 0.09;
    for (int i = 0; i < kDots; ++i) {
        // The dots fade behind the bright one, as if it trailed them.
        const int behind = (step_ - i + kDots) % kDots;
        QColor color = VTLTheme::secondaryText();
        // The factor falls by 0.11 per place: with eight dots, the dot seven places behind keeps 1
        // - 0.77 = 0.23 of the alpha, and because behind stays in 0..7 the factor never goes
        // negative.
        color.setAlphaF(color.alphaF() * float(1.0 - 0.11 * behind));
        const double angle = 2 * std::numbers::pi * i / kDots - std::numbers::pi / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(c + QPointF(radius * std::cos(angle), radius * std::sin(angle)), dot, dot);
    }
}

void ActivitySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start(kStepMs, Qt::CoarseTimer, this);
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void ActivitySpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    step_ = (step_ + 1) % kDots;
    update();
}

}  // namespace vtl
