#include "Views/VTLHeroNumber.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "Views/VTLTheme.h"

namespace vtl {
namespace {
QColor withAlpha(QColor c, float a) {
    c.setAlphaF(c.alphaF() * a);
    return c;
}
}  // namespace

VTLHeroNumber::VTLHeroNumber(QString text, QColor tint, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), tint_(tint) {
    setFont(VTLTheme::font(kPixelSize, QFont::DemiBold));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 4);
    shadow->setColor(withAlpha(tint_, 0.3f));
    setGraphicsEffect(shadow);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void VTLHeroNumber::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void VTLHeroNumber::setTint(const QColor& tint) {
    if (tint == tint_) return;
    tint_ = tint;
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect()))
        shadow->setColor(withAlpha(tint_, 0.3f));
    update();
}

QSize VTLHeroNumber::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text_) + 2, fm.height()};
}

void VTLHeroNumber::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    QPainterPath path;
    path.addText(QPointF(1, fm.ascent()), font(), text_);
    QLinearGradient g(QPointF(0, 0), QPointF(0, height()));
    g.setColorAt(0, tint_);
    g.setColorAt(1, withAlpha(tint_, 0.65f));
    p.fillPath(path, g);
}

}  // namespace vtl
