/*
 * Draws a large tinted number as a prebuilt image. rendered() rasterises the text's coverage once,
 * builds an offset, blurred shadow from it and composites a vertical gradient of the tint over it,
 * pixel by pixel, then keeps the result in cache_. setText and setTint clear the cache (setText
 * also asks for a new layout), and a change of size or pixel ratio misses it, so paintEvent only
 * copies an image. sizeHint leaves 2 px of width and kShadowBelow px under the line for the
 * shadow.
 */
#include "Views/VTLHeroNumber.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Views/VTLTheme.h"

namespace vtl {

VTLHeroNumber::VTLHeroNumber(QString text, QColor tint, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), tint_(tint) {
    setFont(VTLTheme::font(kPixelSize, QFont::DemiBold));
    // The height is fixed at sizeHint's, which already includes the room for the shadow.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void VTLHeroNumber::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    cache_ = {};
    updateGeometry();
    update();
}

void VTLHeroNumber::setTint(const QColor& tint) {
    if (tint == tint_) return;
    tint_ = tint;
    cache_ = {};
    update();
}

QSize VTLHeroNumber::sizeHint() const {
    const QFontMetrics fm(font());
    // The glyph path starts at x = 1, leaving one pixel on each side.
    return {fm.horizontalAdvance(text_) + 2, fm.height() + kShadowBelow};
}

namespace {

// Three box blurs in a row approximate a Gaussian. The shadow is one colour, so only its
// coverage is blurred.
void boxBlur(std::vector<std::uint8_t>& a, int w, int h, int radius) {
    if (radius < 1) return;
    // Each row or column is copied out first, so writing the blurred values into px never feeds
    // later sums in the same pass.
    std::vector<std::uint8_t> line(std::max(w, h));
    const int span = 2 * radius + 1;
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h, lines = horizontal ? h : w;
        const std::size_t step = horizontal ? 1 : std::size_t(w);
        for (int l = 0; l < lines; ++l) {
            std::uint8_t* px = a.data() + (horizontal ? std::size_t(l) * std::size_t(w) : std::size_t(l));
            for (int i = 0; i < n; ++i) line[i] = px[i * step];
            int sum = 0;
            // The sum is primed with the first radius values; each step then adds the value
            // entering at i + radius and drops the one leaving, so the window is [i − radius, i +
            // radius], clipped at the ends. Dividing by the full span even at the edges fades the
            // edges: with radius 3, pixel 0 averages four values over 7.
            for (int i = 0; i < std::min(radius, n); ++i) sum += line[i];
            for (int i = 0; i < n; ++i) {
                if (i + radius < n) sum += line[i + radius];
                if (i - radius - 1 >= 0) sum -= line[i - radius - 1];
                // The sum never exceeds 255 × span, so the quotient fits a byte.
                px[i * step] = std::uint8_t(sum / span);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

// A colour premultiplied at full coverage, in 0...255 per channel.
struct Premultiplied {
    int r, g, b, a;
    explicit Premultiplied(const QColor& c) {
        const double alpha = c.alphaF();
        r = int(std::lround(c.redF() * alpha * 255));
        g = int(std::lround(c.greenF() * alpha * 255));
        b = int(std::lround(c.blueF() * alpha * 255));
        a = int(std::lround(alpha * 255));
    }
    // At `coverage` (0...255).
    QRgb at(int coverage) const {
        // Rounded scaling by coverage/255: v = 200 at coverage 128 gives (25600 + 127) / 255 =
        // 100.
        auto mul = [&](int v) { return (v * coverage + 127) / 255; };
        return qRgba(mul(r), mul(g), mul(b), mul(a));
    }
};

QRgb over(QRgb src, QRgb dst) {
    const int inv = 255 - qAlpha(src);
    // Premultiplied source-over: source plus destination times one minus the source's alpha; the
    // min keeps a rounding overshoot from passing 255.
    auto mix = [&](int s, int d) { return std::min(255, s + (d * inv + 127) / 255); };
    return qRgba(mix(qRed(src), qRed(dst)), mix(qGreen(src), qGreen(dst)), mix(qBlue(src), qBlue(dst)),
                 mix(qAlpha(src), qAlpha(dst)));
}

}  // namespace

QImage VTLHeroNumber::rendered() const {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = size() * dpr;
    // The cache is used only when it matches the current device-pixel size and ratio.
    if (!cache_.isNull() && cache_.size() == pixels && cache_.devicePixelRatio() == dpr) return cache_;
    // A zero-sized widget yields a null image, which paintEvent skips.
    if (pixels.isEmpty()) return {};

    // The glyphs' coverage, drawn once in opaque white; every colour is applied by hand below,
    // so the painter never blends translucent colour over a large area.
    const QFontMetrics fm(font());
    QPainterPath path;
    // The baseline sits at the ascent, so the text's top is at y = 0.
    path.addText(QPointF(1, fm.ascent()), font(), text_);
    QImage mask(pixels, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        // The mask is sized in device pixels, and the scale lets the path stay in logical
        // coordinates.
        mp.scale(dpr, dpr);
        mp.fillPath(path, Qt::white);
    }
    const int w = pixels.width(), h = pixels.height();
    const auto* cover = reinterpret_cast<const QRgb*>(mask.constBits());
    // Rows may be padded, so the stride is counted in pixels and can exceed the width.
    const qsizetype coverStride = mask.bytesPerLine() / qsizetype(sizeof(QRgb));

    // The shadow: the glyphs in the tint at 30 %, 4 px lower, blurred by a radius of 10.
    QColor shadowColor = tint_;
    shadowColor.setAlphaF(tint_.alphaF() * 0.3f);
    const Premultiplied shadow(shadowColor);
    // 4 logical pixels become 4 device rows at ratio 1 and 8 at ratio 2.
    const int offset = int(std::lround(kShadowOffset * dpr));
    std::vector<std::uint8_t> coverage(std::size_t(w) * std::size_t(h), 0);
    // Row y takes the mask's row y − offset, moving the glyphs down; the first offset rows stay at
    // zero coverage.
    for (int y = offset; y < h; ++y)
        for (int x = 0; x < w; ++x)
            coverage[std::size_t(y) * w + x] = std::uint8_t(qAlpha(cover[(y - offset) * coverStride + x]));
    // Three passes, so each gets a third of kShadowBlur: 10 / 3 rounds to 3 at ratio 1, and 6.67
    // rounds to 7 at ratio 2.
    boxBlur(coverage, w, h, int(std::lround(kShadowBlur / 3 * dpr)));
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    auto* bits = reinterpret_cast<QRgb*>(out.bits());
    const qsizetype stride = out.bytesPerLine() / qsizetype(sizeof(QRgb));
    // Every pixel of out is written here, so it needs no fill first.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bits[y * stride + x] = shadow.at(coverage[std::size_t(y) * w + x]);

    // The glyphs over it, filled top to bottom from the tint to the tint at 65 %.
    const double gradientHeight = fm.height() * dpr;
    for (int y = 0; y < h; ++y) {
        // The gradient spans the font's height in device pixels; rows below it clamp at t = 1.
        const double t = std::clamp((y + 0.5) / gradientHeight, 0.0, 1.0);
        QColor c = tint_;
        // At t = 1 the alpha is 65 % of the tint's.
        c.setAlphaF(float(tint_.alphaF() * (1 - 0.35 * t)));
        const Premultiplied fill(c);
        const QRgb* row = cover + y * coverStride;
        QRgb* dst = bits + y * stride;
        for (int x = 0; x < w; ++x)
            if (const int a = qAlpha(row[x])) dst[x] = over(fill.at(a), dst[x]);
    }
    // With the ratio set, drawImage at (0, 0) covers the widget's logical size.
    out.setDevicePixelRatio(dpr);
    cache_ = out;
    return cache_;
}

void VTLHeroNumber::paintEvent(QPaintEvent*) {
    const QImage picture = rendered();
    if (picture.isNull()) return;
    QPainter p(this);
    p.drawImage(QPointF(0, 0), picture);
}

}  // namespace vtl
