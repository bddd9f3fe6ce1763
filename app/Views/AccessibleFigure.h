#pragma once
#include <QAccessible>
#include <QString>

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
};

}  // namespace vtl
