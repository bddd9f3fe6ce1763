#pragma once
#include <QAccessible>
#include <QRect>
#include <QString>

#include <optional>

namespace vtl {

// A widget that draws a figure itself (a number, a bar, a chart, a switch) tells a screen
// reader what it shows. Asked only when an assistive technology reads it, so a tick costs
// nothing for it. Installed by installAccessibleViews().
class AccessibleFigure {
  public:
    virtual ~AccessibleFigure() = default;
    virtual QAccessible::Role accessibleRole() const = 0;
    // What it shows in a few words; empty leaves the widget's accessible name, or else the
    // text of the label whose buddy it is.
    virtual QString accessibleFigureName() const { return {}; }
    // The figures behind it (a chart's newest value and its minimum, average and maximum).
    virtual QString accessibleFigureDescription() const { return {}; }
    // One of several of which one is chosen (a page's tab): whether it is the chosen one; empty
    // for a figure that is not chosen among others.
    virtual std::optional<bool> accessibleSelected() const { return std::nullopt; }
};

// A slider whose positions stand for values in another unit (position 45 shows 4500 RPM): a
// screen reader reads and sets the value shown, in that unit, and hears it as shown.
class AccessibleSteps {
  public:
    virtual ~AccessibleSteps() = default;
    // The shown value one position stands for.
    virtual double shownPerStep() const = 0;
    // The value as the row shows it ("4500 RPM").
    virtual QString shownText() const = 0;
};

// A row of segments of which one is chosen (a segmented control): to a screen reader a list of
// tabs named by the control's label, each segment a tab named by its text, the chosen one
// selected, and each chosen by its press action, as a click on it does.
class AccessibleSegments {
  public:
    virtual ~AccessibleSegments() = default;
    virtual int segmentCount() const = 0;
    virtual QString segmentText(int index) const = 0;
    // -1 where none is chosen.
    virtual int chosenSegment() const = 0;
    // In the control's own coordinates.
    virtual QRect segmentArea(int index) const = 0;
    virtual void chooseSegment(int index) = 0;
};

// A list whose rows each have a menu (a process's): a screen reader reaches every row, hears
// its figures, and opens a row's menu by the row's ShowMenu action, as the Menu key does.
class AccessibleRowMenus {
  public:
    virtual ~AccessibleRowMenus() = default;
    // Whether the row has a menu to open.
    virtual bool rowHasMenu(int row) const = 0;
    virtual void openRowMenu(int row) = 0;
    // What the row shows beside its name.
    virtual QString rowDescription(int row) const = 0;
};

}  // namespace vtl
