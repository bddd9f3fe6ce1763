#include "Views/AccessibleViews.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "Views/AccessibleFigure.h"
#include "Views/MenuBarStripView.h"
#include "platform/qt/PopoverWindow.h"
#include "platform/qt/StatusItem.h"

namespace vtl {
namespace {

// The application with its windows, the open popover included: Qt's own list leaves out every
// window of type Qt::Popup, which the popover is where the X server cannot report clicks
// without a grab.
class AccessibleApplication final : public QAccessibleApplication {
  public:
    int childCount() const override { return int(windows().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(windows().indexOf(child->object())) : -1;
    }
    QAccessibleInterface* child(int index) const override {
        const QObjectList list = windows();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }

  private:
    static QObjectList windows() {
        QObjectList list;
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->type() == Qt::Desktop) continue;
            QAccessibleInterface* root = w->accessibleRoot();
            if (!root || !root->object()) continue;
            if (w->type() == Qt::Popup) {
                auto* popover = qobject_cast<PopoverWindow*>(root->object());
                if (!popover || !popover->isVisible()) continue;  // menus and lists stay Qt's
            }
            list.append(root->object());
        }
        return list;
    }
};

// The popover is a window to a screen reader, named by its title.
class AccessiblePopover final : public QAccessibleWidget {
  public:
    explicit AccessiblePopover(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}
};

QString buddyText(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    if (!parent) return {};
    for (const QObject* o : parent->children())
        if (auto* label = qobject_cast<const QLabel*>(o); label && label->buddy() == w) return label->text();
    return {};
}

class AccessibleFigureWidget final : public QAccessibleWidget {
  public:
    AccessibleFigureWidget(QWidget* w, const AccessibleFigure& figure) : QAccessibleWidget(w, figure.accessibleRole()) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            if (QString name = widget()->accessibleName(); !name.isEmpty()) return name;
            if (const AccessibleFigure* f = figure(); f)
                if (QString name = f->accessibleFigureName(); !name.isEmpty()) return name;
            return buddyText(widget());
        }
        if (t == QAccessible::Description) {
            if (const AccessibleFigure* f = figure(); f)
                if (QString d = f->accessibleFigureDescription(); !d.isEmpty()) return d;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (auto* b = button(); b && b->isCheckable()) {
            s.checkable = true;
            s.checked = b->isChecked();
        }
        if (const AccessibleFigure* f = figure(); f)
            if (const std::optional<bool> selected = f->accessibleSelected()) {
                s.selectable = true;
                s.selected = *selected;
            }
        return s;
    }
    // A switch or swatch is pressed as a button is.
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (auto* b = button(); b && b->isEnabled()) names.prepend(b->isCheckable() ? toggleAction() : pressAction());
        return names;
    }
    void doAction(const QString& name) override {
        if (auto* b = button(); b && (name == pressAction() || name == toggleAction())) {
            if (b->isEnabled()) b->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

  private:
    QAbstractButton* button() const { return qobject_cast<QAbstractButton*>(widget()); }
    // Looked up at each question: a widget on its way out is no longer one.
    const AccessibleFigure* figure() const { return dynamic_cast<const AccessibleFigure*>(widget()); }
};

// The strip is the status item's button: press opens (or closes) the popover, the menu action
// opens the menu, as the two mouse buttons do.
class AccessibleStrip final : public QAccessibleWidget {
  public:
    explicit AccessibleStrip(QWidget* strip) : QAccessibleWidget(strip, QAccessible::Button) {}
    QStringList actionNames() const override {
        return item() ? QStringList{pressAction(), showMenuAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        StatusItem* host = item();
        if (!host) return;
        if (name == pressAction())
            host->performClick({});
        else if (name == showMenuAction())
            host->performClick({.rightMouseUp = true});
    }

  private:
    // Looked up at each question: the strip is put into its item after it is made.
    StatusItem* item() const { return qobject_cast<StatusItem*>(widget()->parentWidget()); }
};

// A slider over steps reads and takes the values it shows, not its positions.
class AccessibleSteppedSlider final : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit AccessibleSteppedSlider(QAbstractSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return steps() ? steps()->shownText() : QString();
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return buddyText(widget());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return slider()->value() * perStep(); }
    void setCurrentValue(const QVariant& value) override {
        const double position = std::round(value.toDouble() / perStep());
        if (std::isfinite(position))
            slider()->setValue(int(std::clamp<double>(position, slider()->minimum(), slider()->maximum())));
    }
    QVariant maximumValue() const override { return slider()->maximum() * perStep(); }
    QVariant minimumValue() const override { return slider()->minimum() * perStep(); }
    QVariant minimumStepSize() const override { return slider()->singleStep() * perStep(); }

  private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
    const AccessibleSteps* steps() const { return dynamic_cast<const AccessibleSteps*>(widget()); }
    double perStep() const { return steps() ? steps()->shownPerStep() : 1.0; }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // Asked for each class from the most derived one up: answer only for the object's own.
    if (!object || className != QLatin1String(object->metaObject()->className())) return nullptr;
    if (object == qApp) return new AccessibleApplication;
    if (!object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (qobject_cast<PopoverWindow*>(widget)) return new AccessiblePopover(widget);
    if (qobject_cast<MenuBarStripView*>(widget)) return new AccessibleStrip(widget);
    if (auto* figure = dynamic_cast<AccessibleFigure*>(widget)) return new AccessibleFigureWidget(widget, *figure);
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget); slider && dynamic_cast<AccessibleSteps*>(widget))
        return new AccessibleSteppedSlider(slider);
    return nullptr;
}

}  // namespace

void installAccessibleViews() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
    // An application interface made before the factory (an early screen reader) is replaced.
    if (qApp) {
        QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
        if (app && !dynamic_cast<AccessibleApplication*>(app)) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(app));
            QAccessible::queryAccessibleInterface(qApp);
        }
    }
}

}  // namespace vtl
