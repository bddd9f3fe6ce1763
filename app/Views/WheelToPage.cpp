#include "Views/WheelToPage.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>

namespace vtl {
namespace {

constexpr const char* kUserFocus = "vtlUserFocus";

// A control whose value a wheel turn changes. A scroll bar is the page's own.
bool takesWheelAsValue(const QObject* o) {
    if (qobject_cast<const QScrollBar*>(o)) return false;
    return qobject_cast<const QAbstractSlider*>(o) || qobject_cast<const QComboBox*>(o) ||
           qobject_cast<const QAbstractSpinBox*>(o);
}

}  // namespace

bool WheelToPage::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish && type != QEvent::FocusIn && type != QEvent::FocusOut)
        return false;
    if (!takesWheelAsValue(watched)) return false;
    auto* control = static_cast<QWidget*>(watched);
    if (type == QEvent::Polish) {
        // Focus from the wheel would let the next notch change the value.
        if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    // Only focus the user gave (a click, Tab, a shortcut) counts; a window handing focus to
    // its first control when it opens does not.
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool byUser = type == QEvent::FocusIn &&
                            (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                             reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
        control->setProperty(kUserFocus, byUser);
        return false;
    }
    if (control->hasFocus() && control->property(kUserFocus).toBool()) return false;
    for (QWidget* up = control->parentWidget(); up; up = up->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(up);
        if (!area) continue;
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPointF at = area->viewport()->mapFromGlobal(wheel->globalPosition());
        QWheelEvent forwarded(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                              wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
        QCoreApplication::sendEvent(area->viewport(), &forwarded);
        break;
    }
    return true;  // the control's value stays
}

}  // namespace vtl
