// The one way every page and window treats the wheel: over a slider, combo box, spin box or
// segmented control without keyboard focus it scrolls the view around them and changes no
// value; a focused control takes it as usual, and the wheel never gives such a control focus.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "Views/Popover/Settings/SettingsControls.h"
#include "ui/UiTestSupport.h"

namespace vtl {
namespace {

// As the window system delivers a wheel turn: to the widget under the pointer, then to its
// parents until one takes it.
void turnWheel(QWidget* w, int notches) {
    const QPointF global = w->mapToGlobal(QRectF(w->rect()).center());
    for (QWidget* at = w; at; at = at->parentWidget()) {
        QWheelEvent wheel(at->mapFromGlobal(global), global, QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        const bool handled = QApplication::sendEvent(at, &wheel);
        if ((handled && wheel.isAccepted()) || at->isWindow()) break;
    }
}

TEST(WheelToPage, AControlWithoutFocusScrollsTheViewAndKeepsItsValue) {
    testing::qtApp();
    QScrollArea area;
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    auto* combo = new QComboBox;
    combo->addItems({"a", "b", "c"});
    combo->setCurrentIndex(1);
    auto* spin = new QSpinBox;
    spin->setValue(5);
    auto* segments = new SegmentedControl;
    segments->setLabels({"x", "y"});
    segments->setSelected(0);
    for (QWidget* w : std::initializer_list<QWidget*>{slider, combo, spin, segments}) col->addWidget(w);
    col->addSpacing(2000);
    area.setWidget(content);
    area.resize(300, 200);
    area.show();
    QCoreApplication::processEvents();

    // The window gave its first control focus when it opened: that is not the user's.
    QApplication::setActiveWindow(&area);
    slider->setFocus(Qt::ActiveWindowFocusReason);
    for (QWidget* w : std::initializer_list<QWidget*>{slider, combo, spin, segments}) {
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_NE(w->focusPolicy(), Qt::WheelFocus);
        area.verticalScrollBar()->setValue(0);
        turnWheel(w, 1);
        EXPECT_GT(area.verticalScrollBar()->value(), 0);
    }
    EXPECT_EQ(slider->value(), 50);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(spin->value(), 5);
    EXPECT_EQ(segments->selected(), 0);

    // Focused by a click or the Tab key, a control takes the wheel and the view stays.
    QApplication::setActiveWindow(&area);
    spin->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spin->hasFocus());
    area.verticalScrollBar()->setValue(0);
    turnWheel(spin, 1);
    EXPECT_EQ(spin->value(), 4);
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace vtl
