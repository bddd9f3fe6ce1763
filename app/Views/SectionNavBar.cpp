/*
 * Builds the section navigation bar: a rounded strip of square tab buttons in a flow layout, an
 * optional action button at its end, and a caption below naming the hovered or chosen section. The
 * selection lives outside the bar, behind the Binding. A click or an arrow key sets it, and the
 * bar redraws from selection_.get() whenever selectionChanged() runs. That call also moves the
 * single Tab stop, refreshes the labels, notifies screen readers and updates the caption.
 * setVisibleSections() rebuilds the buttons from the offered set, and the buttons reach back into
 * the bar through a reference.
 */
#include "Views/SectionNavBar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "Views/AccessibleFigure.h"
#include "Views/FlowLayout.h"
#include "Views/SymbolImage.h"
#include "Views/Transition.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

QColor alpha(QColor c, double a) {
    // Scales the colour's existing alpha, so a colour at half alpha scaled by 0.2 ends at 0.1.
    c.setAlphaF(float(c.alphaF() * a));
    return c;
}

// A rounded rectangle outlined inside its edge.
void strokeInside(QPainter& p, const QRectF& r, qreal radius, qreal width, const QColor& color) {
    const qreal h = width / 2;
    QPainterPath path;
    // Inset by half the pen width so that the stroke stays inside r; with width 1 the path is
    // inset 0.5 and its radius is reduced by 0.5.
    path.addRoundedRect(r.adjusted(h, h, -h, -h), radius - h, radius - h);
    p.strokePath(path, QPen(color, width));
}

constexpr qreal kSymbolPixelSize = 13;

// A square button of the bar. Return presses it as Space does. Where a key put the focus it
// draws a ring: focus that came with the window's opening is plain from the choice already.
class BarButton : public QAbstractButton {
  public:
    BarButton() {
        setFixedSize(SectionNavBar::kButtonSize, SectionNavBar::kButtonSize);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {SectionNavBar::kButtonSize, SectionNavBar::kButtonSize}; }

  protected:
    void paintFocus(QPainter& p) const {
        if (hasFocus() && focusByKeys_)
            strokeInside(p, QRectF(rect()), SectionNavBar::kButtonRadius, 1, VTLTheme::accent());
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Return and Enter click the button; every other key, Space included, goes to
        // QAbstractButton.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            click();
        else
            QAbstractButton::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        // Only Tab, Backtab and shortcuts count as keyboard focus. chooseByKey uses
        // TabFocusReason, so arrow-key choices show the ring, while PopoverView's OtherFocusReason
        // on opening does not.
        focusByKeys_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
                       e->reason() == Qt::ShortcutFocusReason;
        QAbstractButton::focusInEvent(e);
        // Repaints so that the ring appears or disappears with the focus.
        update();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QAbstractButton::focusOutEvent(e);
        update();
    }

  private:
    bool focusByKeys_ = false;
};

}  // namespace

// One section's square button, the tab of its page. Only the chosen tab is a Tab stop; from it
// the arrow keys, Home and End choose the next, previous, first and last page, as on a tab bar.
class SectionNavBar::SectionButton : public BarButton, public AccessibleFigure {
  public:
    SectionButton(SectionNavBar& bar, PopoverSection section) : bar_(bar), section_(section) {
        // Starts outside the Tab chain; selectionChanged gives Tab focus to the single tab that is
        // the stop.
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QString::fromLatin1(popover_section::rawValue(section).data(),
                                          qsizetype(popover_section::rawValue(section).size())));
        // Only sets the binding. The tabs redraw when the owner's setter calls selectionChanged,
        // as PopoverView::select does.
        connect(this, &QAbstractButton::clicked, this, [this] { bar_.selection_.set(section_); });
        refreshTexts();
    }
    PopoverSection section() const { return section_; }
    void refreshTexts() {
        const QString label = QString::fromStdString(popover_section::label(section_));
        setToolTip(label);
        setAccessibleName(label);
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::PageTab; }
    // Reports as selected only the chosen tab, which matches the state change events that
    // selectionChanged sends.
    std::optional<bool> accessibleSelected() const override { return bar_.selection_.get() == section_; }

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
        paintFocus(p);
        // The glyph box is one pixel larger than the symbol on each side and centred in the
        // button.
        const QRectF glyph((r.width() - kSymbolPixelSize) / 2 - 1, (r.height() - kSymbolPixelSize) / 2 - 1,
                           kSymbolPixelSize + 2, kSymbolPixelSize + 2);
        SymbolImage::draw(p, glyph, popover_section::systemImage(section_),
                          selected ? VTLTheme::accent() : VTLTheme::primaryText());
    }
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
            case Qt::Key_Left:
            // Left and Up go to the previous tab, Right and Down to the next, wrapping around at
            // the ends.
            case Qt::Key_Up: bar_.chooseByKey(section_, -1); return;
            case Qt::Key_Right:
            case Qt::Key_Down: bar_.chooseByKey(section_, 1); return;
            // Home starts before the first tab and steps forward; End starts after the last tab
            // and steps back.
            case Qt::Key_Home: bar_.chooseByKey(std::nullopt, 1); return;
            case Qt::Key_End: bar_.chooseByKey(std::nullopt, -1); return;
            default: BarButton::keyPressEvent(e);
        }
    }
    void enterEvent(QEnterEvent* e) override {
        QAbstractButton::enterEvent(e);
        bar_.setHoveredSection(section_);
    }
    void leaveEvent(QEvent* e) override {
        QAbstractButton::leaveEvent(e);
        // Clears only a hover that this button owns, so a neighbour's enter that arrived first is
        // not undone.
        if (bar_.hovered_ == section_) bar_.setHoveredSection(std::nullopt);
    }

  private:
    SectionNavBar& bar_;
    PopoverSection section_;
};

// The extra action at the end of the strip (the popover's detach button).
class SectionNavBar::ActionButton : public BarButton {
  public:
    explicit ActionButton(std::string icon) : icon_(std::move(icon)) {
        // Unlike the section tabs, it is always a Tab stop of its own.
        setFocusPolicy(Qt::TabFocus);
        setObjectName(QStringLiteral("action"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        paintFocus(p);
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
        // A font height of 13.4, for example, gives 14 rows plus the room above.
        setFixedHeight(int(std::ceil(QFontMetricsF(font).height())) + above);
    }
    void showText(const QString& text) {
        // The same text again leaves any running fade undisturbed.
        if (text == this->text()) return;
        previous_ = this->text();
        setText(text);
        // When hidden, or with nothing to fade from, the new text appears at once.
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
            // A cross-fade: at progress 0.25 the old text is drawn at 75% of the colour's alpha
            // and the new text at 25%.
            p.setPen(alpha(palette().color(QPalette::WindowText), 1 - progress_));
            p.drawText(contentsRect(), int(alignment()), previous_);
        }
        p.setPen(alpha(palette().color(QPalette::WindowText), progress_));
        p.drawText(contentsRect(), int(alignment()), text());
    }

  private:
    QString previous_;
    // A value of 1 means no fade is running, and only the current text is drawn, at full alpha.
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
    // The buttons must exist before selectionChanged picks the Tab stop and sets the caption.
    rebuildButtons();
    selectionChanged();
}

SectionNavBar::~SectionNavBar() = default;

std::vector<PopoverSection> SectionNavBar::offeredSections() const {
    std::vector<PopoverSection> out;
    for (auto s : popover_section::allCases())
        if (visible_.contains(s)) out.push_back(s);
    return out;
}

void SectionNavBar::rebuildButtons() {
    // Empties the layout; the widgets are deleted through the event loop, not immediately.
    while (QLayoutItem* item = flow_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // The pointers in buttons_ refer to widgets about to go, so they are dropped now.
    buttons_.clear();
    actionButton_ = nullptr;
    for (auto s : offeredSections()) {
        auto* b = new SectionButton(*this, s);
        flow_->addWidget(b);
        buttons_.push_back(b);
    }
    // Both an icon and an action are needed. A label alone builds nothing, and a missing label
    // gives an empty tooltip.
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
    // Has the layout and the parent recompute sizes, since the number of rows may change.
    flow_->invalidate();
    updateGeometry();
}

void SectionNavBar::setVisibleSections(PopoverSectionSet sections) {
    // An unchanged set keeps the existing buttons, focus and hover.
    if (sections == visible_) return;
    visible_ = sections;
    // Otherwise a hovered section that is no longer offered would keep its name in the caption.
    if (hovered_ && !visible_.contains(*hovered_)) hovered_.reset();
    rebuildButtons();
    // The new buttons still need their focus policy, texts and caption.
    selectionChanged();
}

QAbstractButton* SectionNavBar::button(PopoverSection section) const {
    for (auto* b : buttons_)
        if (b->section() == section) return b;
    return nullptr;
}

void SectionNavBar::selectionChanged() {
    const PopoverSection chosen = selection_.get();
    SectionButton* stop = nullptr;
    for (auto* b : buttons_)
        if (b->section() == chosen) stop = b;
    // A chosen section without a button, such as one just hidden, makes the first tab the stop, so
    // the bar stays reachable with Tab.
    if (!stop && !buttons_.empty()) stop = buttons_.front();
    // Focus on a tab stays on the bar, with the tab that is now the bar's Tab stop.
    QWidget* focus = QApplication::focusWidget();
    // Only focus on a section tab other than the stop counts; focus on the action button or
    // outside the strip is left alone.
    const bool focusOnTab = focus && focus != stop && strip_->isAncestorOf(focus) && focus != actionButton_;
    for (auto* b : buttons_) {
        b->setFocusPolicy(b == stop ? Qt::TabFocus : Qt::NoFocus);
        // Labels are refreshed on every call, which is how a language change reaches the tooltips
        // and accessible names.
        b->refreshTexts();
        b->update();
    }
    // Done after the loop, once the stop accepts Tab focus; the reason given also draws the
    // keyboard ring.
    if (focusOnTab && stop) stop->setFocus(Qt::TabFocusReason);
    if (announced_ != chosen) {
        // A screen reader hears which tab left the choice and which took it.
        QAccessible::State selected;
        selected.selected = true;
        for (auto* b : buttons_)
            if (b->section() == chosen || (announced_ && b->section() == *announced_)) {
                QAccessibleStateChangeEvent event(b, selected);
                QAccessible::updateAccessibility(&event);
            }
        announced_ = chosen;
    }
    updateCaption();
}

void SectionNavBar::chooseByKey(std::optional<PopoverSection> from, int step) {
    if (buttons_.empty()) return;
    const auto count = static_cast<std::ptrdiff_t>(buttons_.size());
    // Starting outside the row makes Home land on the first tab and End on the last.
    std::ptrdiff_t at = step > 0 ? -1 : count;  // Home and End start outside the row
    if (from)
        for (std::ptrdiff_t i = 0; i < count; ++i)
            if (buttons_[std::size_t(i)]->section() == *from) at = i;
    // The added count makes the modulo wrap both ways: with 8 tabs, index 0 and step -1 give (-1 %
    // 8 + 8) % 8 = 7, and index 7 with step 1 gives 0. A from section without a button keeps the
    // starting point, so it acts like Home or End.
    const std::ptrdiff_t next = ((at + step) % count + count) % count;
    SectionButton* b = buttons_[std::size_t(next)];
    selection_.set(b->section());
    // Also called here so that the new tab is already the Tab stop when it takes focus.
    selectionChanged();
    b->setFocus(Qt::TabFocusReason);
}

void SectionNavBar::setHoveredSection(std::optional<PopoverSection> section) {
    if (section == hovered_) return;
    hovered_ = section;
    updateCaption();
}

QString SectionNavBar::captionText() const { return caption_->text(); }

QWidget* SectionNavBar::strip() const { return strip_; }

void SectionNavBar::updateCaption() {
    // The hovered section's name wins over the chosen one; once the hover clears, the caption
    // returns to the chosen name.
    caption_->showText(QString::fromStdString(popover_section::label(hovered_.value_or(selection_.get()))));
}

void SectionNavBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // onAppear runs first, so any selection it changes is already in place when the bar refreshes.
    if (onAppear) onAppear();
    selectionChanged();
}

}  // namespace vtl
