/*
 * Builds the fan page's padded card, which paints its own ground with an optional outline, and the
 * small label and symbol helpers its cards share.
 */
#include "Views/Popover/Fan/FanPageCard.h"

#include <QLabel>
#include <QPaintEvent>
#include <QVBoxLayout>

#include "Views/Popover/Parts/PageParts.h"
#include "Views/VTLCardStyle.h"

namespace vtl {

FanPageCard::FanPageCard(int padding, std::optional<QColor> outline) : outline_(outline) {
    // The card's layout starts with no spacing, so the padding set next is the only inset around
    // its content.
    layout_ = fanpage::bare(new QVBoxLayout(this), 0);
    layout_->setContentsMargins(padding, padding, padding, padding);
}

void FanPageCard::paintEvent(QPaintEvent* event) { VTLCardStyle::paintGround(*this, *event, outline_, 0.5); }

namespace fanpage {

QLabel* label(const QFont& font, const QColor& color, const char* objectName, bool wrap) {
    QLabel* l = page::makeLabel(font, color, objectName);
    l->setWordWrap(wrap);
    return l;
}

QLabel* symbol(const char* name, int size, const QColor& color) {
    auto* l = new QLabel;
    page::setSymbol(l, name, color, size);
    return l;
}

}  // namespace fanpage

}  // namespace vtl
