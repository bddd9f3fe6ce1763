#pragma once
#include <QObject>

namespace vtl {

// Scrolling a page never changes a setting: a slider, combo box or spin box without keyboard
// focus hands a wheel turn to the scroll view around it (a segmented control takes none), and
// the wheel never gives such a control focus. Once the user focused it (a click, the Tab key)
// a control takes the wheel as usual; focus a window gives its first control does not count. Installed once on the application (VTLTheme::install), so every
// page and window has it.
class WheelToPage final : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace vtl
