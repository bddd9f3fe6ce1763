#include "Views/AccessibleViews.h"

#include <QAbstractButton>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QWindow>

#include "Views/AccessibleFigure.h"
#include "platform/qt/PopoverWindow.h"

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

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // Asked for each class from the most derived one up: answer only for the object's own.
    if (!object || className != QLatin1String(object->metaObject()->className())) return nullptr;
    if (object == qApp) return new AccessibleApplication;
    if (!object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (qobject_cast<PopoverWindow*>(widget)) return new AccessiblePopover(widget);
    if (auto* figure = dynamic_cast<AccessibleFigure*>(widget)) return new AccessibleFigureWidget(widget, *figure);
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
