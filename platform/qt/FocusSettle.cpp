#include "platform/qt/FocusSettle.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <utility>

#include "platform/qt/X11DesktopWatch.h"

namespace vtl {

namespace {

// Whether the toolkit still takes one of our windows for the focused one while the server has
// moved the focus elsewhere.
bool focusPending() {
    QWindow* focused = QGuiApplication::focusWindow();
    if (!focused) return false;
    X11DesktopWatch* watch = X11DesktopWatch::shared();
    if (!watch || !watch->isValid()) return false;
    const uint32_t held = watch->inputFocus();
    if (held == 0) return true;
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && w->winId() == held) return false;
    return true;
}

// The toolkit gives another of our windows 400 ms to take the focus; past this the wait ends
// whatever the toolkit believes, rather than never where it somehow never hears.
constexpr int kPatienceMs = 3000;

}  // namespace

void whenFocusSettled(QObject* context, std::function<void()> then) {
    if (!focusPending()) {
        then();
        return;
    }
    struct Wait {
        std::function<void()> then;
        QMetaObject::Connection changed;
        QTimer* patience = nullptr;
    };
    auto wait = std::make_shared<Wait>();
    wait->then = std::move(then);
    auto finish = [wait](bool force) {
        if (!wait->then || (!force && focusPending())) return;
        QObject::disconnect(wait->changed);
        if (wait->patience) wait->patience->deleteLater();
        std::exchange(wait->then, nullptr)();
    };
    wait->changed = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, context,
                                     [finish] { finish(false); });
    wait->patience = new QTimer(context);
    wait->patience->setSingleShot(true);
    QObject::connect(wait->patience, &QTimer::timeout, context, [finish] { finish(true); });
    wait->patience->start(kPatienceMs);
}

}  // namespace vtl
