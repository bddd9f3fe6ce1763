/*
 * Installs a Qt accessibility factory that gives the program's self-drawn widgets interfaces that
 * answer from the mix-in classes in AccessibleFigure.h, plus an application interface that also
 * lists the popover and a button interface for the status strip. factory() checks each widget
 * against those types in a fixed order and builds the first interface that matches. Segments and
 * list rows get light child interfaces that are built only when asked for, registered with
 * QAccessible and cached by index in their parent's map. The parent deletes them when it goes
 * away, and a list also deletes them whenever its rows change. segmentChosen() sends the state and
 * focus events that follow a new choice. installAccessibleViews() takes effect only on its first
 * call.
 */
#include "Views/AccessibleViews.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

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
    // windows() is rebuilt on each call, so a popover that opens or closes is counted without any
    // event.
    int childCount() const override { return int(windows().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // A null child, or an object that is not one of the listed windows, gives -1.
        return child ? int(windows().indexOf(child->object())) : -1;
    }
    QAccessibleInterface* child(int index) const override {
        const QObjectList list = windows();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }

  private:
    // Desktop windows and windows with no accessible root object are left out. A Popup window
    // stays in only while it is a visible PopoverWindow.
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

// Only the siblings of w are searched, and the first QLabel with w as its buddy gives the text. A
// widget with no parent, or with no such label, gets an empty name.
QString buddyText(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    if (!parent) return {};
    for (const QObject* o : parent->children())
        if (auto* label = qobject_cast<const QLabel*>(o); label && label->buddy() == w) return label->text();
    return {};
}

class AccessibleFigureWidget final : public QAccessibleWidget {
  public:
    // The role is read once here, so a figure whose accessibleRole() later changes keeps its first
    // role.
    AccessibleFigureWidget(QWidget* w, const AccessibleFigure& figure) : QAccessibleWidget(w, figure.accessibleRole()) {}

    // The name is taken in order from the widget's own accessible name, then the figure's name,
    // then its buddy label. For example, a chart with no accessible name whose figure name is "CPU
    // usage" is read as "CPU usage".
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            if (QString name = widget()->accessibleName(); !name.isEmpty()) return name;
            if (const AccessibleFigure* f = figure(); f)
                if (QString name = f->accessibleFigureName(); !name.isEmpty()) return name;
            return buddyText(widget());
        }
        // An empty figure description falls through to the widget's default description.
        if (t == QAccessible::Description) {
            if (const AccessibleFigure* f = figure(); f)
                if (QString d = f->accessibleFigureDescription(); !d.isEmpty()) return d;
        }
        return QAccessibleWidget::text(t);
    }
    // A checkable button reports its checked state. A figure that returns a selection becomes
    // selectable and reports whether it is selected.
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
        // The button's action is put first and is listed only while the button is enabled: toggle
        // for a checkable button, press for any other.
        if (auto* b = button(); b && b->isEnabled()) names.prepend(b->isCheckable() ? toggleAction() : pressAction());
        return names;
    }
    void doAction(const QString& name) override {
        // A press or toggle on a disabled button is consumed without a click and does not reach
        // the base class.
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
        // No actions are listed until the strip has been put into a StatusItem.
        return item() ? QStringList{pressAction(), showMenuAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        StatusItem* host = item();
        if (!host) return;
        // Press is a plain click. The menu action is passed as a right-button release, which is
        // how the item tells the two apart.
        if (name == pressAction())
            host->performClick({});
        else if (name == showMenuAction())
            host->performClick({.rightMouseUp = true});
    }

  private:
    // Looked up at each question: the strip is put into its item after it is made.
    StatusItem* item() const { return qobject_cast<StatusItem*>(widget()->parentWidget()); }
};

// One segment of a segmented control: a tab, selected while chosen, with the control's focus
// while chosen, pressed to be chosen.
class AccessibleSegment final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    // control_ is a QPointer, so a deleted control makes isValid() false instead of leaving a
    // dangling pointer.
    AccessibleSegment(QWidget* control, int index) : control_(control), index_(index) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    // The segment also becomes invalid when the control stops being an AccessibleSegments or its
    // count drops to index_ or below.
    bool isValid() const override { return segments() && index_ < segments()->segmentCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return control_ ? control_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(control_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid() ? segments()->segmentText(index_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // segmentArea is in the control's coordinates. Mapping its top-left corner to global
    // coordinates and keeping its size gives the screen rectangle the interface must report.
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = segments()->segmentArea(index_);
        return {control_->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // Selection and focus both follow the control's chosen segment: only the chosen tab is
        // focused, and only while the control has focus.
        const bool chosen = segments()->chosenSegment() == index_;
        s.selectable = true;
        s.selected = chosen;
        s.focusable = control_->focusPolicy() != Qt::NoFocus;
        s.focused = chosen && control_->hasFocus();
        if (!control_->isVisible()) s.invisible = true;
        if (!control_->isEnabled()) s.disabled = true;
        return s;
    }

    QStringList actionNames() const override {
        return isValid() && control_->isEnabled() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid() && control_->isEnabled()) segments()->chooseSegment(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    AccessibleSegments* segments() const { return dynamic_cast<AccessibleSegments*>(control_.data()); }

    QPointer<QWidget> control_;
    int index_;
};

// A segmented control: a list of tabs named by its label, whose focus is on the chosen tab.
class AccessibleSegmentedControl final : public QAccessibleWidget {
  public:
    explicit AccessibleSegmentedControl(QWidget* control) : QAccessibleWidget(control, QAccessible::PageTabList) {}
    // The segment interfaces were registered with QAccessible, so they are deleted through it by
    // their ids.
    ~AccessibleSegmentedControl() override {
        for (const auto& [index, id] : segments_) QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return buddyText(widget());
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return segments() ? segments()->segmentCount() : 0; }
    // Each index gets one AccessibleSegment, made on the first request. Later requests look it up
    // by its registered id, so the screen reader sees the same object each time.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (auto it = segments_.find(index); it != segments_.end()) return QAccessible::accessibleInterface(it->second);
        auto* segment = new AccessibleSegment(widget(), index);
        segments_[index] = QAccessible::registerAccessibleInterface(segment);
        return segment;
    }
    // Only segments that have been asked for are in the map. Any child a caller holds came from
    // child(), so it is found.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [index, id] : segments_)
            if (QAccessible::accessibleInterface(id) == child) return index;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // A global point is mapped into the control before it is tested against each segment's
        // area. Overlapping areas resolve to the lowest index.
        const QPoint at = widget()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (segments()->segmentArea(i).contains(at)) return child(i);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        // When no segment is chosen, chosenSegment() gives -1, child(-1) returns null, and so
        // there is no focus child.
        return widget()->hasFocus() && segments() ? child(segments()->chosenSegment()) : nullptr;
    }
    // The chosen tab holds the control's focus.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Focus is reported on the chosen tab only, not on the list as well.
        if (focusChild()) s.focused = false;
        return s;
    }

  private:
    AccessibleSegments* segments() const { return dynamic_cast<AccessibleSegments*>(widget()); }
    mutable std::map<int, QAccessible::Id> segments_;
};

// One row of a list with row menus: named as the list shows it, with its figures, focused with
// the list's current row, and with the ShowMenu action where the row has a menu.
class AccessibleMenuRow final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    AccessibleMenuRow(QAbstractItemView* view, int row) : view_(view), row_(row) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    // A row is valid only while the view and its model exist and the row is within the model's row
    // count under the root.
    bool isValid() const override { return index().isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const QModelIndex at = index();
        if (!at.isValid()) return {};
        // The name is the first column's display text, the same text the list shows.
        if (t == QAccessible::Name) return at.data(Qt::DisplayRole).toString();
        if (t == QAccessible::Description) return menus() ? menus()->rowDescription(row_) : QString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const QModelIndex at = index();
        if (!at.isValid()) return {};
        const QRect r = view_->visualRect(at);
        return {view_->viewport()->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const QModelIndex at = index();
        if (!at.isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        // The row is focused only when the view has focus and this row is its current index.
        s.focused = view_->hasFocus() && view_->currentIndex() == at;
        if (!view_->isVisible()) s.invisible = true;
        // A row scrolled out of the viewport is still listed but is marked offscreen.
        if (!view_->viewport()->rect().intersects(view_->visualRect(at))) s.offscreen = true;
        return s;
    }

    QStringList actionNames() const override {
        return menus() && menus()->rowHasMenu(row_) ? QStringList{showMenuAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == showMenuAction() && menus() && menus()->rowHasMenu(row_)) menus()->openRowMenu(row_);
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        // The Menu key is given as the binding for ShowMenu.
        return name == showMenuAction() ? QStringList{QStringLiteral("Menu")} : QStringList{};
    }

  private:
    QModelIndex index() const {
        if (!view_ || !view_->model()) return {};
        // Rows are looked up in column 0 under the view's root index, matching childCount().
        return view_->model()->index(row_, 0, view_->rootIndex());
    }
    AccessibleRowMenus* menus() const { return dynamic_cast<AccessibleRowMenus*>(view_.data()); }

    QPointer<QAbstractItemView> view_;
    int row_;
};

// A list with row menus: its children are its rows, made when a screen reader asks for them and
// dropped whenever the rows change (the view's model is set before the list is read).
class AccessibleMenuList final : public QAccessibleWidget {
  public:
    // Cached rows are keyed by row number, and inserts, removals, resets and layout changes all
    // shift row numbers, so each of them drops the whole cache. The view is the context object, so
    // these connections end with the view.
    explicit AccessibleMenuList(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {
        if (QAbstractItemModel* model = view->model()) {
            auto forget = [this] { forgetRows(); };
            connections_ = {
                QObject::connect(model, &QAbstractItemModel::modelReset, view, forget),
                QObject::connect(model, &QAbstractItemModel::rowsInserted, view, forget),
                QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, forget),
                QObject::connect(model, &QAbstractItemModel::layoutChanged, view, forget),
            };
        }
    }
    // The lambdas capture this, so they are disconnected before the cached rows are deleted.
    ~AccessibleMenuList() override {
        for (const auto& c : connections_) QObject::disconnect(c);
        forgetRows();
    }

    int childCount() const override {
        return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0;
    }
    // Rows are built lazily and registered once per index, as segments are, until the next
    // forgetRows().
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (auto it = rows_.find(index); it != rows_.end()) return QAccessible::accessibleInterface(it->second);
        auto* row = new AccessibleMenuRow(view(), index);
        rows_[index] = QAccessible::registerAccessibleInterface(row);
        return row;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [row, id] : rows_)
            if (QAccessible::accessibleInterface(id) == child) return row;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The global point is mapped into the viewport, because indexAt works in viewport
        // coordinates.
        const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? child(at.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        // The current row is the focus child only while the view has focus.
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }
    // The current row holds the list's focus.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (focusChild()) s.focused = false;
        return s;
    }

  private:
    // The factory only builds this interface for a QAbstractItemView, which is what makes the
    // static_cast hold.
    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }
    void forgetRows() {
        for (const auto& [row, id] : rows_) QAccessible::deleteAccessibleInterface(id);
        rows_.clear();
    }

    mutable std::map<int, QAccessible::Id> rows_;
    std::vector<QMetaObject::Connection> connections_;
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
    // The slider position is multiplied by the shown value per step. For example, position 45 with
    // 100 per step is read as 4500.
    QVariant currentValue() const override { return slider()->value() * perStep(); }
    void setCurrentValue(const QVariant& value) override {
        // A value from the screen reader is divided back and rounded to the nearest position, then
        // clamped to the slider's range: 4530 gives 45.3, which becomes position 45. A non-finite
        // result, such as one from a zero step, is ignored.
        const double position = std::round(value.toDouble() / perStep());
        if (std::isfinite(position))
            slider()->setValue(int(std::clamp<double>(position, slider()->minimum(), slider()->maximum())));
    }
    QVariant maximumValue() const override { return slider()->maximum() * perStep(); }
    QVariant minimumValue() const override { return slider()->minimum() * perStep(); }
    // The step size is in shown units too, so one single step of 1 reads as 100.
    QVariant minimumStepSize() const override { return slider()->singleStep() * perStep(); }

  private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
    const AccessibleSteps* steps() const { return dynamic_cast<const AccessibleSteps*>(widget()); }
    // Falls back to 1 when the widget no longer implements AccessibleSteps, so values are read as
    // raw positions.
    double perStep() const { return steps() ? steps()->shownPerStep() : 1.0; }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // Asked for each class from the most derived one up: answer only for the object's own.
    if (!object || className != QLatin1String(object->metaObject()->className())) return nullptr;
    // qApp gets the application interface that also lists the popover.
    if (object == qApp) return new AccessibleApplication;
    if (!object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (qobject_cast<PopoverWindow*>(widget)) return new AccessiblePopover(widget);
    if (qobject_cast<MenuBarStripView*>(widget)) return new AccessibleStrip(widget);
    // The first matching check wins. A widget that is both segments and a figure is therefore read
    // as a tab list.
    if (dynamic_cast<AccessibleSegments*>(widget)) return new AccessibleSegmentedControl(widget);
    if (auto* figure = dynamic_cast<AccessibleFigure*>(widget)) return new AccessibleFigureWidget(widget, *figure);
    // A list or slider gets its own interface only when it also implements the matching mix-in.
    // Other widgets fall back to Qt's interfaces.
    if (auto* list = qobject_cast<QAbstractItemView*>(widget); list && dynamic_cast<AccessibleRowMenus*>(widget))
        return new AccessibleMenuList(list);
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget); slider && dynamic_cast<AccessibleSteps*>(widget))
        return new AccessibleSteppedSlider(slider);
    return nullptr;
}

}  // namespace

// Nothing is sent while no assistive technology is active.
void segmentChosen(QWidget* control) {
    if (!control || !QAccessible::isActive()) return;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    if (!iface) return;
    QAccessible::State selected;
    selected.selected = true;
    // A selected state change is sent for every segment, so both the segment that lost the choice
    // and the one that gained it are re-read.
    for (int i = 0; i < iface->childCount(); ++i)
        if (QAccessibleInterface* segment = iface->child(i)) {
            QAccessibleStateChangeEvent event(segment, selected);
            QAccessible::updateAccessibility(&event);
        }
    // A focus event goes to the new chosen tab only when the control itself has focus.
    if (!control->hasFocus()) return;
    if (QAccessibleInterface* chosen = iface->focusChild()) {
        QAccessibleEvent event(chosen, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void installAccessibleViews() {
    // A static flag makes later calls return at once, so the factory is installed only once.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
    // An application interface made before the factory (an early screen reader) is replaced.
    if (qApp) {
        QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
        if (app && !dynamic_cast<AccessibleApplication*>(app)) {
            // The stale interface is deleted by its id. Querying qApp again then makes the factory
            // build an AccessibleApplication in its place.
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(app));
            QAccessible::queryAccessibleInterface(qApp);
        }
    }
}

}  // namespace vtl
