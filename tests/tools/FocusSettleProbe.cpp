// The wait for the keyboard focus to settle, on a live X server in a process of its own (the
// test program's own windows are offscreen). Prints one line per step:
//   NOTHING_PENDING ran-at-once=<0|1>
//   OURS_FOCUSED ran-at-once=<0|1>
//   LEFT ran-at-once=<0|1> toolkit-knew=<0|1>
//   MENU visible=<0|1>
// and ends with status 0, or prints FAILED with the reason and ends with 1.
#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/FocusSettle.h"
#include "support/WaitFor.h"

using vtl::whenFocusSettled;
using vtl::testing::waitFor;

namespace {

void runEventsBriefly() {
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
}

[[noreturn]] void fail(const char* why) {
    std::printf("FAILED %s\n", why);
    std::fflush(stdout);
    std::_Exit(1);
}

// Every request made so far has reached the server, and it answered.
void roundTrip() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) fail("no X11 connection");
    xcb_connection_t* c = x11->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    constexpr auto deadline = std::chrono::seconds(20);
    QObject context;

    bool ran = false;
    whenFocusSettled(&context, [&] { ran = true; });
    std::printf("NOTHING_PENDING ran-at-once=%d\n", ran);

    // A window of ours with the focus, as the popover has it.
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    window.setFixedSize(160, 120);
    window.show();
    window.activateWindow();
    if (!waitFor([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }, deadline,
                 runEventsBriefly))
        fail("the window never took the focus");
    ran = false;
    whenFocusSettled(&context, [&] { ran = true; });
    std::printf("OURS_FOCUSED ran-at-once=%d\n", ran);

    // It closes: the server moves the focus at once, the toolkit hears of it on its next turn
    // and gives another window of ours 400 ms to take it. The GUI thread is held up past that,
    // as on a busy machine: the toolkit's timer is due and its notice that the focus left us
    // will be handled on the same turn as the menu's taking of the keyboard, and first. A menu
    // popped up now without waiting closes at once.
    // (A machine so busy that the toolkit has already heard is tried again.)
    for (int attempt = 0;; ++attempt) {
        window.hide();
        roundTrip();
        runEventsBriefly();
        if (QGuiApplication::focusWindow() == window.windowHandle()) break;
        if (attempt == 10) fail("the toolkit heard of the focus leaving before it could be caught");
        window.show();
        window.activateWindow();
        if (!waitFor([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }, deadline,
                     runEventsBriefly))
            fail("the window never took the focus again");
    }
    const auto heldUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < heldUntil) {
    }
    ran = false;
    bool knew = false;
    QPointer<QMenu> menu;
    whenFocusSettled(&context, [&] {
        ran = true;
        knew = QGuiApplication::focusWindow() == nullptr;
        menu = new QMenu;
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Item"));
        menu->popup(QPoint(20, 20));
    });
    std::printf("LEFT ran-at-once=%d", ran);
    if (!waitFor([&] { return ran; }, deadline, runEventsBriefly)) fail("it never ran");
    std::printf(" toolkit-knew=%d\n", knew);

    // The menu holds the keyboard (the toolkit takes it for the focused window) and stays.
    waitFor([&] { return !menu || QGuiApplication::focusWindow() == menu->windowHandle(); }, deadline,
            runEventsBriefly);
    std::printf("MENU visible=%d\n", menu && menu->isVisible());
    std::fflush(stdout);
    return 0;
}
