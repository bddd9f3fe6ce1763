#include "Views/VTLHeroNumber.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "Views/VTLTheme.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
    update();
}

QSize VTLHeroNumber::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text_) + 2, fm.height() + kShadowBelow};
}

namespace {
// Three box blurs in a row approximate a Gaussian; done on the alpha-premultiplied pixels.
void boxBlur(QImage& img, int radius) {
    if (radius < 1) return;
    const int w = img.width(), h = img.height();
    std::vector<QRgb> line(std::max(w, h));
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h, lines = horizontal ? h : w;
        for (int l = 0; l < lines; ++l) {
            auto px = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(l))[i]
                                  : reinterpret_cast<QRgb*>(img.scanLine(i))[l];
            };
            for (int i = 0; i < n; ++i) line[i] = px(i);
            int sum[4] = {0, 0, 0, 0};
            const int span = 2 * radius + 1;
            for (int i = -radius - 1; i < n; ++i) {
                auto add = [&](int j, int sign) {
                    if (j < 0 || j >= n) return;
                    const QRgb c = line[j];
                    sum[0] += sign * qRed(c);
                    sum[1] += sign * qGreen(c);
                    sum[2] += sign * qBlue(c);
                    sum[3] += sign * qAlpha(c);
                };
                add(i + radius, +1);
                add(i - radius - 1, -1);
                if (i >= 0) px(i) = qRgba(sum[0] / span, sum[1] / span, sum[2] / span, sum[3] / span);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}
}  // namespace

void VTLHeroNumber::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    QPainterPath path;
    path.addText(QPointF(1, fm.ascent()), font(), text_);

    // The shadow: the glyphs in the tint at 30 %, 4 px lower, blurred by a radius of 10.
    const qreal dpr = devicePixelRatioF();
    QImage shadow((size() * dpr), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(dpr);
    shadow.fill(Qt::transparent);
    {
        QPainter sp(&shadow);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.fillPath(path.translated(0, kShadowOffset), withAlpha(tint_, 0.3f));
    }
    boxBlur(shadow, int(std::lround(kShadowBlur / 3 * dpr)));
    p.drawImage(QPointF(0, 0), shadow);

    QLinearGradient g(QPointF(0, 0), QPointF(0, fm.height()));
    g.setColorAt(0, tint_);
    g.setColorAt(1, withAlpha(tint_, 0.65f));
    p.fillPath(path, g);
}

}  // namespace vtl
