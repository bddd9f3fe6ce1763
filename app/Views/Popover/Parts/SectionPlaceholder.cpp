/*
 * Builds a page holding one card with the section's symbol and title, pushed to the top by a
 * stretch below it; title() reads the label back.
 */
#include "Views/Popover/Parts/SectionPlaceholder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Views/SymbolImage.h"
#include "Views/VTLCardStyle.h"
#include "Views/VTLTheme.h"

namespace vtl {

SectionPlaceholder::SectionPlaceholder(PopoverSection section, QWidget* parent) : QWidget(parent), section_(section) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(14, 14, 14, 14);
    col->setSpacing(14);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* symbol = new QLabel;
    symbol->setPixmap(
        SymbolImage::pixmap(popover_section::systemImage(section), 16, VTLTheme::accent(), devicePixelRatioF()));
    title_ = new QLabel(QString::fromStdString(popover_section::label(section)));
    title_->setObjectName(QStringLiteral("placeholderTitle"));
    title_->setFont(VTLTheme::font(VTLTheme::TextStyle::headline));
    row->addWidget(symbol);
    row->addWidget(title_);
    row->addStretch(1);
    col->addWidget(new VTLCardStyle(content, false));
    col->addStretch(1);
}

QString SectionPlaceholder::title() const { return title_->text(); }

}  // namespace vtl
