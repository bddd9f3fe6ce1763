/*
 * Paints memory as a capsule split into wired, active, compressed, inactive and free segments,
 * each as wide as its share of the total. It also keeps an accessible name stating the used share.
 * setParts stores new figures, renews that name and repaints only on a change. paintEvent turns
 * the parts into segments and their widths through segmentWidth.
 */
#include "Views/Popover/Memory/MemoryCompositionBar.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "Models/Format.h"
#include "Views/VTLTheme.h"

namespace vtl {

namespace {
QColor withAlpha(QColor c, double alpha) {
    // Scales the colour's existing alpha rather than replacing it: 0.5 times 0.8 gives 0.4.
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}
}  // namespace

MemoryCompositionBar::MemoryCompositionBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString::fromStdString(accessibilityDescription(parts_)));
}

const MemoryCompositionBar::Tints& MemoryCompositionBar::segmentTints() {
    // Built on the first call and kept; later calls return the same tints.
    static const Tints tints{
        VTLTheme::Metric::memory(),
        withAlpha(VTLTheme::Metric::memory(), 0.8),
        withAlpha(VTLTheme::Metric::gpu(), 0.82),
        withAlpha(VTLTheme::secondaryText(), 0.55),
        withAlpha(VTLTheme::accent(), 0.85),
    };
    return tints;
}

std::vector<MemoryCompositionBar::Segment> MemoryCompositionBar::segments(const Parts& p) {
    std::vector<Segment> out;
    // A zero total gives no segments, which also keeps the divisions below off zero.
    if (p.total == 0) return out;
    const Tints& t = segmentTints();
    const std::pair<std::uint64_t, const QColor*> parts[] = {
        {p.wired, &t.wired},       {p.active, &t.active}, {p.compressed, &t.compressed},
        {p.inactive, &t.inactive}, {p.free, &t.free},
    };
    for (const auto& [bytes, tint] : parts)
        if (bytes != 0) out.push_back({double(bytes) / double(p.total), *tint});
    return out;
}

std::string MemoryCompositionBar::accessibilityDescription(const Parts& p) {
    if (p.total == 0) return "Speicher-Aufteilung wird gesammelt.";
    // Summed as doubles: three counts near 2^64 would wrap as integers.
    const double used = double(p.wired) + double(p.active) + double(p.compressed);
    // Used counts wired, active and compressed, so 8 of 16 GiB reads as 50 percent.
    return "Speicher-Aufteilung: " + format::wholeNumber(used / double(p.total) * 100) + " Prozent belegt.";
}

double MemoryCompositionBar::segmentWidth(double fraction, double width) {
    const double w = width * fraction;
    // A NaN or negative width draws nothing and does not move the next segment back.
    return (std::isnan(w) || w < 0) ? 0 : w;
}

void MemoryCompositionBar::setParts(const Parts& parts) {
    if (parts == parts_) return;
    parts_ = parts;
    setAccessibleName(QString::fromStdString(accessibilityDescription(parts_)));
    update();
}

void MemoryCompositionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const qreal radius = r.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(r, radius, radius);
    p.fillPath(capsule, withAlpha(VTLTheme::secondaryText(), 0.12));
    // Clipping to the capsule gives the square segment ends the rounded outline at both sides.
    p.setClipPath(capsule);
    qreal x = r.left();
    for (const Segment& s : segments(parts_)) {
        const qreal w = segmentWidth(s.fraction, r.width());
        // Segments that remain once x reaches the right edge are not drawn.
        if (x >= r.right()) break;
        p.fillRect(QRectF(x, r.top(), w, r.height()), s.tint);
        x += w;
    }
}

}  // namespace vtl
