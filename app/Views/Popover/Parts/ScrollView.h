#pragma once
#include <QScrollArea>
#include <QString>

#include <functional>

#include "Views/AccessibleFigure.h"

namespace vtl {

// A vertical scroll view of the popover, with the thin bar. A widget the Tab key focuses is
// brought into view, but the view stays where it is when focus only moves on because the
// focused widget was disabled or hidden (a button that is pressed and then waits): pressing a
// button never scrolls it. Page Up and Page Down, Home and End that a focused control leaves
// alone come up to it and scroll. Where what it shows has no control of its own it can be a
// Tab stop itself, a panel a screen reader hears by its name, with a ring while the keyboard
// is on it, so the keyboard alone scrolls it.
class ScrollView : public QScrollArea, public AccessibleFigure {
  public:
    // `name` is asked whenever a screen reader reads the view, so it follows the language.
    explicit ScrollView(std::function<QString()> name, QWidget* parent = nullptr);

    // Whether the view is a Tab stop of its own.
    void setStop(bool stop);

    QAccessible::Role accessibleRole() const override { return QAccessible::Pane; }
    QString accessibleFigureName() const override { return name_ ? name_() : QString(); }

  protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    std::function<QString()> name_;
    QWidget* ring_;
};

}  // namespace vtl
