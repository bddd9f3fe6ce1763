/*
 * Keeps the full font apart from the font in use. On each new text or resize, fit works out the
 * largest font up to the full one in which the text fits the contents width: first by scaling the
 * size, then by stepping down until the measured advance fits.
 */
#include "Views/Popover/Parts/FittedLabel.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace vtl {

FittedLabel::FittedLabel(const QFont& font, QWidget* parent) : QLabel(parent), full_(font) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    // Fixed vertically: the height always comes from the full font, so a shrunken figure keeps the
    // row's height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FittedLabel::setFigure(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    fit();
}

// Zero width, so the row and not the figure decides the width.
QSize FittedLabel::sizeHint() const { return {0, QFontMetrics(full_).height()}; }

QSize FittedLabel::minimumSizeHint() const { return sizeHint(); }

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void FittedLabel::fit() {
    const qreal room = contentsRect().width();
    const qreal needed = QFontMetricsF(full_).horizontalAdvance(text());
    QFont f = full_;
    if (room > 0 && needed > room) {
        // A 24 px font needing 150 of 100 px scales by 2/3 to 16 px. A 13 pt font becomes
        // floor(17.33)/2 = 8.5 pt, so point sizes stay on half steps.
        const qreal scale = room / needed;
        if (full_.pixelSize() > 0)
            f.setPixelSize(std::max(1, int(std::floor(full_.pixelSize() * scale))));
        else
            f.setPointSizeF(std::max<qreal>(1, std::floor(full_.pointSizeF() * scale * 2) / 2));
    }
    // Glyph advances do not scale exactly: step down until the text fits.
    while (room > 0 && QFontMetricsF(f).horizontalAdvance(text()) > room) {
        // Pixel fonts lose a pixel per step and point fonts half a point, stopping at one.
        if (f.pixelSize() > 1)
            f.setPixelSize(f.pixelSize() - 1);
        else if (f.pixelSize() <= 0 && f.pointSizeF() > 1)
            f.setPointSizeF(f.pointSizeF() - 0.5);
        else
            break;
    }
    // Set only on a change, since setting a font makes the label update again.
    if (f != font()) setFont(f);
}

}  // namespace vtl
