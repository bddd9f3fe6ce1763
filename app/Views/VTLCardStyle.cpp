/*
 * Frames one content widget on a rounded card. The constructor sets up a padded vertical layout,
 * setContent swaps the single child in it, and paintEvent draws the ground through the static
 * paintGround, using the border colour and width that emphasized_ selects. Because paintGround is
 * static and takes any widget, another widget can paint the same ground. A repaint that lies
 * wholly inside the corner-free interior only fills its dirty rectangles; any other repaint fills
 * and strokes the whole rounded shape.
 */
#include "Views/VTLCardStyle.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "Views/VTLTheme.h"

#include <cmath>

namespace vtl {

VTLCardStyle::VTLCardStyle(QWidget* content, bool emphasized, QWidget* parent)
    : QWidget(parent), emphasized_(emphasized) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(0);
    if (content) setContent(content);
}

void VTLCardStyle::setContent(QWidget* content) {
    // deleteLater defers the deletion to the event loop, so a call made from inside the old
    // content's own handler does not destroy it under itself.
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    // A null content clears the card: the old child goes and nothing takes its place.
    if (content_) layout()->addWidget(content_);
}

void VTLCardStyle::setEmphasized(bool on) {
    if (emphasized_ == on) return;
    emphasized_ = on;
    update();
}

QColor VTLCardStyle::borderColor(bool emphasized) {
    if (!emphasized) return VTLTheme::cardBorder();
    QColor c = VTLTheme::accent();
    // The emphasized border is the accent at 35 % opacity; the plain one is the theme's card
    // border.
    c.setAlphaF(0.35f);
    return c;
}

qreal VTLCardStyle::borderWidth(bool emphasized) { return emphasized ? 1.0 : 0.5; }

namespace {

QPainterPath borderPathOf(const QRectF& bounds, qreal width) {
    // A stroke is centred on its path, so the rectangle is inset by half the width and the radius
    // reduced by the same: width 1 gives an inset of 0.5 and a radius of 11.5, which keeps the
    // line inside the fill's corner.
    const qreal half = width / 2;
    QPainterPath path;
    path.addRoundedRect(bounds.adjusted(half, half, -half, -half), VTLCardStyle::kRadius - half,
                        VTLCardStyle::kRadius - half);
    return path;
}

void paintRounded(QPainter& p, const QRectF& bounds, const std::optional<QColor>& border, qreal width) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath fill;
    // The fill takes the full bounds and the full radius; the border is stroked over it
    // afterwards.
    fill.addRoundedRect(bounds, VTLCardStyle::kRadius, VTLCardStyle::kRadius);
    p.fillPath(fill, VTLTheme::cardFill());
    if (border) {
        QPen pen(*border, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.strokePath(borderPathOf(bounds, width), pen);
    }
    p.restore();
}

}  // namespace

QPainterPath VTLCardStyle::borderPath(const QRectF& bounds, bool emphasized) {
    return borderPathOf(bounds, borderWidth(emphasized));
}

void VTLCardStyle::paintGround(QWidget& card, const QPaintEvent& event, const std::optional<QColor>& border,
                               qreal borderWidth) {
    QPainter p(&card);
    // A repaint inside the straight part of the card (a value that changed in its content)
    // touches neither the rounded corners nor the border: a plain fill of it is the same.
    const int inset = int(std::ceil(kRadius));
    const QRect inner = card.rect().adjusted(inset, inset, -inset, -inset);
    // For example, on a 300×100 card the inner rectangle is (12,12) 276×76, so a dirty rectangle
    // at (20,40) sized 50×16 takes only plain fills.
    if (inner.contains(event.rect())) {
        // Rectangle by rectangle: the repaint is a few small pieces, not their bounding box.
        for (const QRect& r : event.region()) p.fillRect(r, VTLTheme::cardFill());
        return;
    }
    // Qt clips a widget's painter to the update region, so the whole rounded card is drawn but
    // only the dirty part changes.
    paintRounded(p, QRectF(card.rect()), border, borderWidth);
}

void VTLCardStyle::paintEvent(QPaintEvent* event) {
    // borderColor always returns a colour, so this card always strokes a border.
    paintGround(*this, *event, borderColor(emphasized_), borderWidth(emphasized_));
}

}  // namespace vtl
