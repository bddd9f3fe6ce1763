/*
 * Paints a compact accent-filled button sized from its text and optional symbol, using the
 * padding, gap, icon and radius constants below. A spinner child exists only when a symbol was
 * given. setBusy shows that spinner in the symbol's slot, and paintEvent then skips the symbol.
 * resizeEvent keeps the spinner on leadingRect.
 */
#include "Views/Popover/Parts/ProminentButton.h"

#include <QPainter>
#include <QPainterPath>

#include "Views/ActivitySpinner.h"
#include "Views/SymbolImage.h"
#include "Views/VTLTheme.h"

namespace vtl {

namespace {
constexpr int kPadH = 9;
constexpr int kPadV = 4;
constexpr int kGap = 4;
constexpr int kIcon = 12;
constexpr qreal kRadius = 6;
// Dark text on the bright accent reads better than white.
const QColor& labelColor() {
    static const QColor c = QColor::fromRgbF(0, 0, 0, 0.85f);
    return c;
}
}  // namespace

ProminentButton::ProminentButton(const std::string& text, const char* symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setFont(VTLTheme::font(VTLTheme::TextStyle::caption, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(QString::fromStdString(text));
    if (symbol_) {
        spinner_ = new ActivitySpinner(kIcon, this);
        spinner_->hide();
    }
}

void ProminentButton::setLabel(const std::string& text) {
    const QString t = QString::fromStdString(text);
    // Same text means no relayout or repaint, so callers may set the label on every tick.
    if (t == this->text()) return;
    setText(t);
    updateGeometry();
    update();
}

void ProminentButton::setBusy(bool busy) {
    // Without a symbol there is no spinner, so the call is ignored.
    if (!spinner_ || busy == isBusy()) return;
    spinner_->setVisible(busy);
    update();
}

bool ProminentButton::isBusy() const { return spinner_ && !spinner_->isHidden(); }

QRect ProminentButton::leadingRect() const { return {kPadH, (height() - kIcon) / 2, kIcon, kIcon}; }

QSize ProminentButton::sizeHint() const {
    const QFontMetrics fm(font());
    // Text 40 px wide with a symbol: 2*9 + 40 + 12 + 4 = 74 px; height is the larger of font
    // height and 12, plus 8.
    int w = 2 * kPadH + fm.horizontalAdvance(text());
    if (symbol_) w += kIcon + kGap;
    return {w, std::max(fm.height(), kIcon) + 2 * kPadV};
}

void ProminentButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    if (spinner_) spinner_->setGeometry(leadingRect());
}

void ProminentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.45);
    QColor fill = VTLTheme::accent();
    if (isDown()) fill = fill.darker(120);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(shape, fill);
    int x = kPadH;
    if (symbol_) {
        // The text starts after the icon slot even while busy, so it does not shift when the
        // spinner replaces the symbol.
        if (!isBusy()) SymbolImage::draw(p, QRectF(leadingRect()), symbol_, labelColor());
        x += kIcon + kGap;
    }
    p.setPen(labelColor());
    p.setFont(font());
    p.drawText(QRect(x, 0, width() - x - kPadH + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace vtl
