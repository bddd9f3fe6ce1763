/*
 * Gives sleep and wake notifications and the pid of the frontmost application. Handlers are kept
 * in two id-keyed maps, one for going to sleep and one for waking. logind's PrepareForSleep
 * signal, or deliverPrepareForSleep, runs one of these maps. The pid is read from the root
 * window's _NET_ACTIVE_WINDOW, then from that window's _NET_WM_PID. In a Wayland session, or where
 * there is no X connection, there is no pid.
 */
#include "platform/qt/QtWorkspace.h"

#include <QDBusConnection>
#include <QGuiApplication>

#include <cstdlib>
#include <string_view>

#ifdef VTL_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstring>
#endif

namespace vtl {

QtWorkspace::QtWorkspace(Log& log, QObject* parent) : QObject(parent), log_(log.category("Workspace")) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        // connect reports whether the signal was hooked up; the destructor disconnects only in
        // that case.
        sleepAvailable_ =
            bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)));
    }
    if (!sleepAvailable_) log_.info("Sleep and wake notifications not available (no system bus)");
    // A non-empty WAYLAND_DISPLAY, or XDG_SESSION_TYPE exactly "wayland", marks a Wayland session;
    // an empty WAYLAND_DISPLAY counts as unset.
    wayland_ = isWaylandSession(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
}

bool QtWorkspace::isWaylandSession(const char* waylandDisplay, const char* sessionType) {
    return (waylandDisplay && *waylandDisplay) || (sessionType && std::string_view(sessionType) == "wayland");
}

QtWorkspace::~QtWorkspace() {
    if (sleepAvailable_) {
        QDBusConnection::systemBus().disconnect(QStringLiteral("org.freedesktop.login1"),
                                                QStringLiteral("/org/freedesktop/login1"),
                                                QStringLiteral("org.freedesktop.login1.Manager"),
                                                QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    }
}

Cancellable QtWorkspace::add(const std::shared_ptr<Handlers>& set, std::function<void()> handler) {
    // Ids only grow, so a Cancellable never removes a handler registered later under a reused id.
    const auto id = nextId_++;
    set->emplace(id, std::move(handler));
    // The Cancellable holds the set only weakly: after the workspace is gone it does nothing.
    // Erasing an id that is already gone is a no-op, so cancelling twice is harmless.
    std::weak_ptr<Handlers> weak = set;
    return Cancellable([weak, id] {
        if (auto s = weak.lock()) s->erase(id);
    });
}

Cancellable QtWorkspace::observeWillSleep(std::function<void()> handler) { return add(willSleep_, std::move(handler)); }
Cancellable QtWorkspace::observeDidWake(std::function<void()> handler) { return add(didWake_, std::move(handler)); }

void QtWorkspace::deliverPrepareForSleep(bool start) { onPrepareForSleep(start); }

void QtWorkspace::onPrepareForSleep(bool start) {
    // Copy first: a handler may remove itself or others.
    const Handlers handlers = start ? *willSleep_ : *didWake_;
    for (const auto& [id, h] : handlers) {
        // A handler that an earlier one removed during this delivery is skipped. One added during
        // this delivery is not in the copy and first runs on the next signal.
        auto& live = start ? *willSleep_ : *didWake_;
        if (live.count(id)) h();
    }
}

std::optional<int> QtWorkspace::frontmostApplicationPid() const {
    if (wayland_) {
        if (!frontmostUnavailableLogged_) {
            // Logged once per workspace, however often the pid is asked for.
            frontmostUnavailableLogged_ = true;
            log_.notice("Frontmost application not available in a Wayland session: the hog detector cannot skip it");
        }
        return std::nullopt;
    }
#ifdef VTL_HAVE_XCB
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return std::nullopt;
    xcb_connection_t* c = x11->connection();
    auto atom = [c](const char* name) -> xcb_atom_t {
        // only_if_exists is set, so a name the server does not know yields XCB_ATOM_NONE, which
        // counts as "not yet" and is looked up again on the next call.
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
        if (!r) return XCB_ATOM_NONE;
        const xcb_atom_t a = r->atom;
        free(r);
        return a;
    };
    if (activeWindowAtom_ == XCB_ATOM_NONE) activeWindowAtom_ = atom("_NET_ACTIVE_WINDOW");
    if (wmPidAtom_ == XCB_ATOM_NONE) wmPidAtom_ = atom("_NET_WM_PID");
    auto readCard32 = [c](xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) -> std::optional<uint32_t> {
        if (prop == XCB_ATOM_NONE) return std::nullopt;
        // Asks for one 32-bit item at offset 0; the value is used only when the reply is 32-bit
        // and holds at least 4 bytes.
        auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1), nullptr);
        if (!r) return std::nullopt;
        std::optional<uint32_t> out;
        if (r->format == 32 && xcb_get_property_value_length(r) >= 4)
            out = *static_cast<const uint32_t*>(xcb_get_property_value(r));
        free(r);
        return out;
    };
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return std::nullopt;
    auto active = readCard32(screen->root, activeWindowAtom_, XCB_ATOM_WINDOW);
    // A window of 0 means no window is active.
    if (!active || *active == 0) return std::nullopt;
    auto pid = readCard32(*active, wmPidAtom_, XCB_ATOM_CARDINAL);
    // A pid of 0 is treated as none reported.
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<int>(*pid);
#else
    return std::nullopt;
#endif
}

}  // namespace vtl
