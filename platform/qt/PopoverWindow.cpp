#include "platform/qt/PopoverWindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "platform/qt/FocusSettle.h"
#include "platform/qt/X11DesktopWatch.h"

namespace vtl {

namespace {

X11DesktopWatch* clickWatch() {
    X11DesktopWatch* watch = X11DesktopWatch::shared();
    return watch && watch->watchesClicks() ? watch : nullptr;
}

}  // namespace

PopoverWindow::PopoverWindow(QSize contentSize, QWidget* parent)
    : QWidget(parent, clickWatch() ? Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint
                                   : Qt::Popup | Qt::FramelessWindowHint),
      passClicks_(clickWatch() != nullptr),
      contentSize_(contentSize) {
    setWindowTitle(QStringLiteral("Vantorel Popover"));
    // A grabbing popup does not deliver the click outside that closed it again: otherwise a
    // click on the status item would close it and immediately reopen it.
    setAttribute(Qt::WA_NoMouseReplay);
    setFixedSize(contentSize_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (passClicks_) connect(clickWatch(), &X11DesktopWatch::buttonPressed, this, &PopoverWindow::pressedAnywhere);
}

void PopoverWindow::setContentView(QWidget* view) {
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = view;
    if (view) layout()->addWidget(view);
}

QPoint PopoverWindow::placement(const QRect& anchor, QSize size, const QRect& available) {
    int x = anchor.right() + 1 - size.width();
    int y = anchor.bottom() + 1;
    // A window manager that ignores docks may put the anchor anywhere: without room below it,
    // the popover opens above it, where there is room there.
    if (!available.isEmpty() && y + size.height() > available.bottom() + 1 &&
        anchor.top() - size.height() >= available.top())
        y = anchor.top() - size.height();
    if (!available.isEmpty()) {
        x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
        y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    }
    return {x, y};
}

QSize PopoverWindow::fittedSize(const QRect& anchor, QSize content, const QRect& available) {
    if (available.isEmpty()) return content;
    // A short monitor: the pages scroll in less height rather than the popover covering the
    // panels or running off the screen.
    const int below = available.bottom() - anchor.bottom();
    const int above = anchor.top() - available.top();
    const int room = std::max(below, above);
    if (room > 0 && room < content.height()) content.setHeight(room);
    return content;
}

void PopoverWindow::place(const QRect& anchor, const QRect& available) {
    QRect avail = available;
    if (avail.isEmpty()) {
        QScreen* screen = QGuiApplication::screenAt(anchor.center());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) avail = screen->geometry();
    }
    anchor_ = anchor;
    available_ = available;
    const QSize size = fittedSize(anchor, contentSize_, avail);
    if (content_) content_->setFixedHeight(size.height());
    setFixedSize(size);
    move(placement(anchor, size, avail));
}

void PopoverWindow::showRelativeTo(const QRect& anchor, const QRect& available) {
    forgetDialogs();
    place(anchor, available);
    // Where the keyboard goes back when the popover is dismissed; none of ours.
    returnFocusTo_ = 0;
    if (X11DesktopWatch* watch = clickWatch()) {
        const uint32_t active = watch->activeWindow();
        if (active && !QWidget::find(WId(active))) returnFocusTo_ = active;
    }
    show();
    raise();
    activateWindow();
}

void PopoverWindow::performClose() {
    returnFocusTo_ = 0;
    forgetDialogs();
    const QScopedValueRollback closing(closing_, true);
    if (isVisible()) hide();
}

void PopoverWindow::dismiss() {
    const uint32_t back = std::exchange(returnFocusTo_, 0);
    forgetDialogs();
    if (!isVisible()) return;
    {
        const QScopedValueRollback closing(closing_, true);
        hide();
    }
    // Some window managers move the focus back themselves; others leave it on the strip or
    // nowhere, and then it goes back to where it was.
    X11DesktopWatch* watch = clickWatch();
    if (!watch || !back) return;
    const uint32_t active = watch->activeWindow();
    if (!active || QWidget::find(WId(active))) watch->activate(back);
}

void PopoverWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only while it shows: which Escape a list above it took.
    qApp->installEventFilter(this);
    // Clicks elsewhere are watched only while there is something to close.
    if (passClicks_) clickWatch()->setWatchingClicks(true);
    emit didShow();
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Stepped aside, it still hears its dialogs go. Where it is a grabbing popup, the toolkit
    // closes it as a dialog begins to show, before that dialog says it shows: unless it was
    // closed on purpose, it listens for one more turn of the event loop.
    if (!steppedAside_ && !closing_) {
        mayBeForDialog_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                mayBeForDialog_ = false;
                if (!steppedAside_ && !isVisible()) qApp->removeEventFilter(this);
            },
            Qt::QueuedConnection);
    } else if (!steppedAside_) {
        qApp->removeEventFilter(this);
    }
    escapeTakenAt_.reset();
    if (passClicks_) clickWatch()->setWatchingClicks(false);
    emit didClose();
}

void PopoverWindow::pressedAnywhere(int button) {
    if (!isVisible() || QApplication::activePopupWidget()) return;  // a menu of ours takes its own click
    const QPoint at = QCursor::pos();
    if (geometry().contains(at)) return;
    // The anchor's own left click closes the popover when it is released.
    if (button == 1 && anchor_.contains(at)) return;
    // A dialog opened from the popover belongs to it.
    for (QWidget* w = QApplication::topLevelAt(at); w; w = w->parentWidget())
        if (w == this) return;
    performClose();
}

void PopoverWindow::stepAside() {
    if (dialogs_.empty() || !isVisible()) return;
    steppedAside_ = true;
    hide();
}

void PopoverWindow::dialogWentAway() {
    std::erase_if(dialogs_, [](const QPointer<QWidget>& d) { return !d || !d->isVisible(); });
    if (!dialogs_.empty() || !steppedAside_) return;
    awaitWindowManager(std::chrono::milliseconds(0));
}

void PopoverWindow::awaitWindowManager(std::chrono::milliseconds waited) {
    // A window manager hands the focus on from a dialog that went (to a window of its choice,
    // often one of its own) a moment after it went: the popover comes back once it has, or that
    // move would take the keyboard from it at once and close it. One that hands it to no window
    // is waited for only so long.
    X11DesktopWatch* watch = X11DesktopWatch::shared();
    const uint32_t held = watch && watch->isValid() ? watch->inputFocus() : 1;
    const bool onItsWay =
        held == 0 || std::find(dialogWindows_.begin(), dialogWindows_.end(), held) != dialogWindows_.end();
    if (onItsWay && waited < kWindowManagerWait) {
        QTimer::singleShot(kFocusPoll, this, [this, waited] { awaitWindowManager(waited + kFocusPoll); });
        return;
    }
    // And once the toolkit knows where the focus is.
    whenFocusSettled(this, [this] { comeBack(); });
}

void PopoverWindow::comeBack() {
    // Closed or opened otherwise meanwhile, or another dialog is up.
    if (!dialogs_.empty() || !steppedAside_ || isVisible()) return;
    steppedAside_ = false;
    dialogWindows_.clear();
    QPointer<QWidget> opener = std::exchange(opener_, nullptr);
    // Where it was (or where the anchor has gone meanwhile), with the keyboard where it was.
    place(anchor_, available_);
    show();
    raise();
    activateWindow();
    if (opener && isAncestorOf(opener) && opener->isVisible() && opener->isEnabled())
        opener->setFocus(Qt::OtherFocusReason);
}

void PopoverWindow::forgetDialogs() {
    dialogs_.clear();
    dialogWindows_.clear();
    opener_ = nullptr;
    mayBeForDialog_ = false;
    if (std::exchange(steppedAside_, false) && !isVisible()) qApp->removeEventFilter(this);
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // A dialog opened from the popover (shown while it is open, or while another of its dialogs
    // is up): the popover steps aside and hears when it goes.
    if (type == QEvent::Show && watched != this && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->isWindow() && w->windowType() == Qt::Dialog && (isVisible() || steppedAside_ || mayBeForDialog_)) {
            if (dialogs_.empty()) opener_ = focusWidget();
            // Already closed by the toolkit for it.
            if (!isVisible()) steppedAside_ = true;
            if (std::find(dialogs_.begin(), dialogs_.end(), w) == dialogs_.end()) {
                dialogs_.emplace_back(w);
                dialogWindows_.push_back(uint32_t(w->winId()));
                // A dialog deleted while it shows sends no hide.
                connect(w, &QObject::destroyed, this, &PopoverWindow::dialogWentAway,
                        Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
            }
            QMetaObject::invokeMethod(this, &PopoverWindow::stepAside, Qt::QueuedConnection);
        }
    }
    if (type == QEvent::Hide && std::find(dialogs_.begin(), dialogs_.end(), watched) != dialogs_.end())
        QMetaObject::invokeMethod(this, &PopoverWindow::dialogWentAway, Qt::QueuedConnection);
    // A list or menu above the popover closes on Escape before the key press is delivered
    // (a drop-down list as early as the shortcut check); that press must not close the
    // popover as well.
    if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        QWidget* top = QApplication::activePopupWidget();
        if (key->matches(QKeySequence::Cancel) && top && top != this)
            escapeTakenAt_ = key->timestamp();
        else if (type == QEvent::ShortcutOverride && escapeTakenAt_ != key->timestamp())
            escapeTakenAt_.reset();  // each new key press starts with its shortcut check
    }
    return QWidget::eventFilter(watched, event);
}

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        const bool taken = escapeTakenAt_ == event->timestamp();
        escapeTakenAt_.reset();
        if (!taken) dismiss();
        return;
    }
    // No control on the way up took the key. The Menu key is also sent as a menu request of
    // its own by some platforms, Shift+F10 by none: the request goes to the focused control
    // now, and up through its parents until one opens its menu or it reaches the popover.
    const bool menuKey = (event->key() == Qt::Key_Menu && !(event->modifiers() & ~Qt::KeypadModifier)) ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        event->accept();
        QWidget* focused = focusWidget() ? focusWidget() : this;
        const QPoint at = focused->rect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, at, focused->mapToGlobal(at), event->modifiers());
        offeringMenu_ = true;
        QApplication::sendEvent(focused, &request);
        offeringMenu_ = false;
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::contextMenuEvent(QContextMenuEvent* event) {
    // Only the keys' own request: the one a platform sends for the Menu key is followed by the
    // key press, which asks again (above), and a click inside opens nothing.
    if (!offeringMenu_ || event->reason() != QContextMenuEvent::Keyboard) {
        event->ignore();
        return;
    }
    event->accept();
    emit menuRequested();
}

void PopoverWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Focus that goes to another program (the keyboard's window switcher) closes it too; once
    // the toolkit has settled which of our windows, if any, is active.
    if (!passClicks_ || event->type() != QEvent::ActivationChange || isActiveWindow()) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A dialog of its own taking the focus only moves it aside.
            if (isVisible() && dialogs_.empty() && !QApplication::activeWindow() && !QApplication::activePopupWidget())
                performClose();
        },
        Qt::QueuedConnection);
}

void PopoverWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(QColor::fromRgbF(1, 1, 1, 0.12f));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace vtl
