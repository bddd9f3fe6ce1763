#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Views/FrameClock.h"
#include "Views/PopoverSection.h"

class QAbstractButton;

namespace vtl {

class FlowLayout;

// The strip of square symbol buttons above the pages: one per offered section in display
// order, wrapped onto as many centred rows as the width needs, an optional action button at
// the end, and under the strip a caption naming the section under the pointer, or else the
// selected one. To the keyboard and a screen reader the buttons are the pages' tabs: the
// chosen one is the bar's Tab stop and reads as selected, and the arrow keys change the page.
class SectionNavBar : public QWidget {
    Q_OBJECT
  public:
    struct Binding {
        std::function<PopoverSection()> get;
        std::function<void(PopoverSection)> set;
    };

    static constexpr int kButtonSize = 24;
    static constexpr double kSpacing = 2;
    static constexpr double kRowSpacing = 4;
    static constexpr int kStripPaddingH = 4;
    static constexpr int kStripPaddingV = 6;
    static constexpr int kOuterH = 8;
    static constexpr int kOuterTop = 10;
    static constexpr int kCaptionBottom = 6;
    static constexpr qreal kStripRadius = 14;
    static constexpr qreal kButtonRadius = 8;
    static constexpr int kCaptionFadeMs = 150;

    // `frames` paces the caption's fade.
    SectionNavBar(const FrameClock& frames, Binding selection, PopoverSectionSet visibleSections,
                  std::optional<std::string> actionIcon, std::optional<std::string> actionLabel,
                  std::function<void()> action, QWidget* parent = nullptr);
    ~SectionNavBar() override;

    PopoverSectionSet visibleSections() const { return visible_; }
    void setVisibleSections(PopoverSectionSet sections);
    // Redraws the buttons and the caption for the binding's current value.
    void selectionChanged();

    // The sections offered, in display order.
    std::vector<PopoverSection> offeredSections() const;
    QAbstractButton* button(PopoverSection section) const;
    QAbstractButton* actionButton() const { return actionButton_; }
    std::optional<PopoverSection> hoveredSection() const { return hovered_; }
    void setHoveredSection(std::optional<PopoverSection> section);
    // The text the caption shows (or is fading to).
    QString captionText() const;
    QWidget* strip() const;

    // Called each time the bar comes on screen.
    std::function<void()> onAppear;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    class SectionButton;
    class ActionButton;
    class Strip;
    class Caption;

    void rebuildButtons();
    void updateCaption();
    // Chooses the tab `step` places from `from` (from outside the row when empty: 1 is the
    // first, -1 the last), wrapping round, and gives it the focus.
    void chooseByKey(std::optional<PopoverSection> from, int step);

    Binding selection_;
    PopoverSectionSet visible_;
    std::optional<std::string> actionIcon_;
    std::optional<std::string> actionLabel_;
    std::function<void()> action_;
    std::optional<PopoverSection> hovered_;
    std::optional<PopoverSection> announced_;  // the tab a screen reader was last told is chosen
    Strip* strip_ = nullptr;
    FlowLayout* flow_ = nullptr;
    Caption* caption_ = nullptr;
    std::vector<SectionButton*> buttons_;
    QAbstractButton* actionButton_ = nullptr;
};

}  // namespace vtl
