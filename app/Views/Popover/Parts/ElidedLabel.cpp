#include "Views/Popover/Parts/ElidedLabel.h"

#include <algorithm>

namespace vtl {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    updateGeometry();
    fit();
}

namespace {

// The line's height, with room for ink below the font's descent: at small sizes an underscore
// sits under it ("process_api" would read "process api").
int lineHeight(const QFontMetrics& fm) {
    const int below = std::max(0, fm.ascent() + fm.boundingRect(QLatin1Char('_')).bottom() + 1 - fm.height());
    // Twice: the line is centred in the label, and half a pixel would be rounded away.
    return fm.height() + 2 * below;
}

}  // namespace

QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_) + 1, lineHeight(fontMetrics())}; }

QSize ElidedLabel::minimumSizeHint() const {
    // Room for the ellipsis alone.
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + 1, lineHeight(fontMetrics())};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::fit() {
    const QString shown = fontMetrics().elidedText(full_, mode_, contentsRect().width());
    if (text() != shown) setText(shown);
    setToolTip(shown == full_ ? QString() : full_);
}

}  // namespace vtl
