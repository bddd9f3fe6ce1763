#include "Views/SectionNavBar.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "Views/FlowLayout.h"
#include "Views/SymbolImage.h"
#include "Views/Transition.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

QColor alpha(QColor c, double a) {
    c.setAlphaF(float(c.alphaF() * a));
    return c;
}

// A rounded rectangle outlined inside its edge.
void strokeInside(QPainter& p, const QRectF& r, qreal radius, qreal width, const QColor& color) {
    const qreal h = width / 2;
    QPainterPath path;
    path.addRoundedRect(r.adjusted(h, h, -h, -h), radius - h, radius - h);
    p.strokePath(path, QPen(color, width));
}

constexpr qreal kSymbolPixelSize = 13;

}  // namespace

// One section's square button.
class SectionNavBar::SectionButton : public QAbstractButton {
  public:
    SectionButton(SectionNavBar& bar, PopoverSection section) : bar_(bar), section_(section) {
        setFixedSize(kButtonSize, kButtonSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QString::fromLatin1(popover_section::rawValue(section).data(),
                                          qsizetype(popover_section::rawValue(section).size())));
        connect(this, &QAbstractButton::clicked, this, [this] { bar_.selection_.set(section_); });
        refreshTexts();
    }
    PopoverSection section() const { return section_; }
    void refreshTexts() {
        const QString label = QString::fromStdString(popover_section::label(section_));
        setToolTip(label);
        setAccessibleName(label);
    }
    QSize sizeHint() const override { return {kButtonSize, kButtonSize}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool selected = bar_.selection_.get() == section_;
        const QRectF r(rect());
        if (selected) {
            QPainterPath path;
            path.addRoundedRect(r, kButtonRadius, kButtonRadius);
            p.fillPath(path, alpha(VTLTheme::accent(), 0.2));
            strokeInside(p, r, kButtonRadius, 0.5, alpha(VTLTheme::accent(), 0.45));
        }
        const QRectF glyph((r.width() - kSymbolPixelSize) / 2 - 1, (r.height() - kSymbolPixelSize) / 2 - 1,
                           kSymbolPixelSize + 2, kSymbolPixelSize + 2);
        SymbolImage::draw(p, glyph, popover_section::systemImage(section_),
                          selected ? VTLTheme::accent() : VTLTheme::primaryText());
    }
    void enterEvent(QEnterEvent* e) override {
        QAbstractButton::enterEvent(e);
        bar_.setHoveredSection(section_);
    }
    void leaveEvent(QEvent* e) override {
        QAbstractButton::leaveEvent(e);
        if (bar_.hovered_ == section_) bar_.setHoveredSection(std::nullopt);
    }

  private:
    SectionNavBar& bar_;
    PopoverSection section_;
};

// The extra action at the end of the strip (the popover's detach button).
class SectionNavBar::ActionButton : public QAbstractButton {
  public:
    explicit ActionButton(std::string icon) : icon_(std::move(icon)) {
        setFixedSize(kButtonSize, kButtonSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("action"));
    }
    QSize sizeHint() const override { return {kButtonSize, kButtonSize}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        const QRectF glyph((r.width() - kSymbolPixelSize) / 2 - 1, (r.height() - kSymbolPixelSize) / 2 - 1,
                           kSymbolPixelSize + 2, kSymbolPixelSize + 2);
        SymbolImage::draw(p, glyph, icon_, VTLTheme::accent());
    }

  private:
    std::string icon_;
};

// The rounded, lightly filled band that holds the buttons.
class SectionNavBar::Strip : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        QPainterPath path;
        path.addRoundedRect(r, kStripRadius, kStripRadius);
        p.fillPath(path, VTLTheme::cardFill());
        strokeInside(p, r, kStripRadius, 0.5, VTLTheme::cardBorder());
    }
};

// The caption under the strip; a new text fades in over the old one.
class SectionNavBar::Caption : public QLabel {
  public:
    explicit Caption(const FrameClock& frames)
        : fade_(frames, std::chrono::milliseconds(kCaptionFadeMs), &Transition::easeInOut, [this](double p) {
              progress_ = p;
              update();
          }) {
        const QFont font = VTLTheme::font(VTLTheme::TextStyle::caption, QFont::Medium);
        setFont(font);
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, VTLTheme::secondaryText());
        setPalette(pal);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // One line, whole: the toolkit clips a line to contents lower than its fractional
        // height. Above it, the rows the dots of an "Ü" take.
        const int above = VTLTheme::accentRoom(font);
        setContentsMargins(0, above, 0, 0);
        setFixedHeight(int(std::ceil(QFontMetricsF(font).height())) + above);
    }
    void showText(const QString& text) {
        if (text == this->text()) return;
        previous_ = this->text();
        setText(text);
        if (isVisible() && !previous_.isEmpty()) {
            progress_ = 0;
            fade_.start();
        } else {
            fade_.finish();
            progress_ = 1;
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (progress_ < 1 && !previous_.isEmpty()) {
            p.setPen(alpha(palette().color(QPalette::WindowText), 1 - progress_));
            p.drawText(contentsRect(), int(alignment()), previous_);
        }
        p.setPen(alpha(palette().color(QPalette::WindowText), progress_));
        p.drawText(contentsRect(), int(alignment()), text());
    }

  private:
    QString previous_;
    double progress_ = 1;
    Transition fade_;
};

SectionNavBar::SectionNavBar(const FrameClock& frames, Binding selection, PopoverSectionSet visibleSections,
                             std::optional<std::string> actionIcon, std::optional<std::string> actionLabel,
                             std::function<void()> action, QWidget* parent)
    : QWidget(parent),
      selection_(std::move(selection)),
      visible_(visibleSections),
      actionIcon_(std::move(actionIcon)),
      actionLabel_(std::move(actionLabel)),
      action_(std::move(action)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, kOuterTop, 0, kCaptionBottom);
    col->setSpacing(4);
    auto* stripRow = new QHBoxLayout;
    stripRow->setContentsMargins(kOuterH, 0, kOuterH, 0);
    strip_ = new Strip;
    strip_->setObjectName(QStringLiteral("sectionStrip"));
    flow_ = new FlowLayout(kSpacing, kRowSpacing, strip_);
    flow_->setContentsMargins(kStripPaddingH, kStripPaddingV, kStripPaddingH, kStripPaddingV);
    strip_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    stripRow->addWidget(strip_);
    col->addLayout(stripRow);
    caption_ = new Caption(frames);
    caption_->setObjectName(QStringLiteral("sectionCaption"));
    col->addWidget(caption_);
    rebuildButtons();
    updateCaption();
}

SectionNavBar::~SectionNavBar() = default;

std::vector<PopoverSection> SectionNavBar::offeredSections() const {
    std::vector<PopoverSection> out;
    for (auto s : popover_section::allCases())
        if (visible_.contains(s)) out.push_back(s);
    return out;
}

void SectionNavBar::rebuildButtons() {
    while (QLayoutItem* item = flow_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    buttons_.clear();
    actionButton_ = nullptr;
    for (auto s : offeredSections()) {
        auto* b = new SectionButton(*this, s);
        flow_->addWidget(b);
        buttons_.push_back(b);
    }
    if (actionIcon_ && action_) {
        auto* b = new ActionButton(*actionIcon_);
        b->setToolTip(QString::fromStdString(actionLabel_.value_or(std::string())));
        b->setAccessibleName(b->toolTip());
        connect(b, &QAbstractButton::clicked, this, [this] {
            if (action_) action_();
        });
        flow_->addWidget(b);
        actionButton_ = b;
    }
    flow_->invalidate();
    updateGeometry();
}

void SectionNavBar::setVisibleSections(PopoverSectionSet sections) {
    if (sections == visible_) return;
    visible_ = sections;
    if (hovered_ && !visible_.contains(*hovered_)) hovered_.reset();
    rebuildButtons();
    updateCaption();
}

QAbstractButton* SectionNavBar::button(PopoverSection section) const {
    for (auto* b : buttons_)
        if (b->section() == section) return b;
    return nullptr;
}

void SectionNavBar::selectionChanged() {
    for (auto* b : buttons_) {
        b->refreshTexts();
        b->update();
    }
    updateCaption();
}

void SectionNavBar::setHoveredSection(std::optional<PopoverSection> section) {
    if (section == hovered_) return;
    hovered_ = section;
    updateCaption();
}

QString SectionNavBar::captionText() const { return caption_->text(); }

QWidget* SectionNavBar::strip() const { return strip_; }

void SectionNavBar::updateCaption() {
    caption_->showText(QString::fromStdString(popover_section::label(hovered_.value_or(selection_.get()))));
}

void SectionNavBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (onAppear) onAppear();
    selectionChanged();
}

}  // namespace vtl
