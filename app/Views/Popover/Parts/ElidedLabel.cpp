#include "Views/Popover/Parts/ElidedLabel.h"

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

QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_) + 1, fontMetrics().height()}; }

QSize ElidedLabel::minimumSizeHint() const {
    // Room for the ellipsis alone.
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + 1, fontMetrics().height()};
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
