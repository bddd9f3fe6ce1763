/*
 * Opens its own X connection beside the toolkit's, so the events it selects reach only it: root
 * property and structure changes, RandR monitor changes and XInput raw button presses. drain()
 * hands each queued event to handle(), which sorts it into a layout change or an active-window
 * change, and post() folds these into at most one layoutChanged() and one activeWindowChanged()
 * per queued round. Listeners then call read() or activeFullScreenWindow(), which query the server
 * and also adjust which other windows' events are selected. Built without xcb, every method does
 * nothing and reports no connection.
 */
#include "platform/qt/X11DesktopWatch.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#ifdef VTL_HAVE_XCB
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#endif

namespace vtl {

#ifdef VTL_HAVE_XCB

namespace {

// Owns one reply that xcb allocated with malloc and frees it at scope end; copying is deleted so
// the reply is never freed twice, and a failed request's null reply tests false.
template <typename T>
struct Reply {
    T* p = nullptr;
    explicit Reply(T* r) : p(r) {}
    Reply(const Reply&) = delete;
    ~Reply() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

}  // namespace

// Holds the connection, the interned atoms, the extension flags and the sets of followed windows;
// the connection is closed when the State goes.
struct X11DesktopWatch::State {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    QSocketNotifier* notifier = nullptr;
    xcb_atom_t workArea = XCB_NONE, clientList = XCB_NONE, activeWindow = XCB_NONE, strutPartial = XCB_NONE,
               strut = XCB_NONE, wmState = XCB_NONE, fullScreen = XCB_NONE, windowType = XCB_NONE, typeDock = XCB_NONE,
               stripMark = XCB_NONE;
    bool randr = false;
    // RandR's event codes are offsets from this base, while XInput's generic events are matched
    // against xiOpcode.
    uint8_t randrEvent = 0;
    bool xi = false;
    uint8_t xiOpcode = 0;
    // These serve post()'s folding of events: what is due, and whether the emitting call is
    // already queued.
    bool pendingLayout = false, pendingActive = false, scheduled = false;

    ~State() {
        if (c) xcb_disconnect(c);
    }

    // Reads up to 1024 32-bit values of a property; an error, another format or another type gives
    // an empty vector. The value length is in bytes, so a 16-byte reply yields 4 values.
    std::vector<uint32_t> cardinals(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
        Reply r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr));
        if (!r || r->format != 32 || r->type != type) return {};
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.p));
        return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.p) / 4);
    }

    // Windows of other clients whose property changes reach this connection (and only it):
    // those that reserve an edge or are docks (panels), and the active one, which is also
    // followed as it goes while it is full-screen (the window manager may leave it named as the
    // active one after it is destroyed). A dock that reserves nothing is followed as it moves
    // and resizes too. Other windows' changes (titles, times) wake nothing.
    std::unordered_map<xcb_window_t, uint32_t> masks;
    std::unordered_set<xcb_window_t> reserving, bareDocks;
    xcb_window_t active = XCB_NONE;
    bool activeCovers = false;

    // Property changes are wanted from reserving windows and from the active one; structure
    // changes are wanted from a full-screen active window and from bare docks. A request is sent
    // only when this differs from the recorded mask, a zero mask is dropped from the map, and the
    // caller flushes.
    void updateMask(xcb_window_t w) {
        if (w == XCB_NONE) return;
        const uint32_t want =
            (reserving.count(w) || w == active ? uint32_t(XCB_EVENT_MASK_PROPERTY_CHANGE) : 0u) |
            ((w == active && activeCovers) || bareDocks.count(w) ? uint32_t(XCB_EVENT_MASK_STRUCTURE_NOTIFY) : 0u);
        auto it = masks.find(w);
        if ((it == masks.end() ? 0u : it->second) == want) return;
        xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &want);
        if (want)
            masks[w] = want;
        else
            masks.erase(w);
    }
};

// Made once, on first use while a QGuiApplication exists, and parented to it. If it cannot
// connect, that outcome is kept and null is returned from then on, as it also is after the
// application deletes the instance.
X11DesktopWatch* X11DesktopWatch::shared() {
    static QPointer<X11DesktopWatch> instance;
    static bool tried = false;
    if (!tried && qGuiApp) {
        tried = true;
        auto* w = new X11DesktopWatch(qGuiApp);
        if (w->isValid())
            instance = w;
        else
            delete w;
    }
    return instance.data();
}

X11DesktopWatch::X11DesktopWatch(QObject* parent) : QObject(parent), s_(std::make_unique<State>()) {
    // Away from the X11 platform plugin the connection stays null, so isValid() is false.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, and that object must still be
    // disconnected.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    s_->c = c;
    s_->root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char* names[] = {
        "_NET_WORKAREA", "_NET_CLIENT_LIST",         "_NET_ACTIVE_WINDOW",  "_NET_WM_STRUT_PARTIAL",    "_NET_WM_STRUT",
        "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK", kStripMark};
    xcb_atom_t* targets[] = {&s_->workArea, &s_->clientList, &s_->activeWindow, &s_->strutPartial, &s_->strut,
                             &s_->wmState,  &s_->fullScreen, &s_->windowType,   &s_->typeDock,     &s_->stripMark};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    // All the intern requests go out before any reply is awaited, so the ten names cost one round
    // trip; a name whose reply fails is left as XCB_NONE.
    for (std::size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(names[i])), names[i]);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        Reply r(xcb_intern_atom_reply(c, cookies[i], nullptr));
        *targets[i] = r ? r->atom : xcb_atom_t{XCB_NONE};
    }
    const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // On the root, property changes carry the work area, the client list and the active window,
    // and structure changes carry its size.
    xcb_change_window_attributes(c, s_->root, XCB_CW_EVENT_MASK, &rootMask);

    // Monitors (RandR 1.5): their set, their frames and the primary one.
    if (const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id); ext && ext->present) {
        Reply v(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        if (v && (v->major_version > 1 || v->minor_version >= 5)) {
            s_->randr = true;
            s_->randrEvent = ext->first_event;
            xcb_randr_select_input(c, s_->root,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
        }
    }
    // Raw button events reach every client that asks for them, without a grab (XInput 2.1).
    if (const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id); ext && ext->present) {
        Reply v(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        if (v && (v->major_version > 2 || (v->major_version == 2 && v->minor_version >= 1))) {
            s_->xi = true;
            s_->xiOpcode = ext->major_opcode;
        }
    }
    xcb_flush(c);
    // Readable data on the socket wakes drain(). Events that a reply wait has already pulled into
    // xcb's queue wake nothing, which is why read() and activeFullScreenWindow() queue their own
    // drain() calls.
    s_->notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(s_->notifier, &QSocketNotifier::activated, this, [this] { drain(); });
}

X11DesktopWatch::~X11DesktopWatch() = default;

bool X11DesktopWatch::isValid() const { return s_->c != nullptr; }

void X11DesktopWatch::drain() {
    if (!s_->c) return;
    // Takes every queued event without blocking; each one was allocated by xcb and is freed here.
    while (xcb_generic_event_t* e = xcb_poll_for_event(s_->c)) {
        handle(e);
        std::free(e);
    }
}

void X11DesktopWatch::handle(void* event) {
    auto* e = static_cast<xcb_generic_event_t*>(event);
    const uint8_t type = e->response_type & 0x7f;
    if (type == 0) return;  // an error, e.g. a watched window that is gone
    if (type == XCB_PROPERTY_NOTIFY) {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
        if (p->window == s_->root) {
            if (p->atom == s_->workArea || p->atom == s_->clientList) post(true, false);
            if (p->atom == s_->activeWindow) post(false, true);
        } else {
            if (p->atom == s_->strut || p->atom == s_->strutPartial) post(true, false);
            if (p->atom == s_->wmState) post(false, true);
        }
        return;
    }
    if (type == XCB_CONFIGURE_NOTIFY) {  // the root window's size, a dock's place
        const xcb_window_t w = reinterpret_cast<xcb_configure_notify_event_t*>(e)->window;
        if (w == s_->root || s_->bareDocks.count(w)) post(true, false);
        return;
    }
    if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {  // a full-screen window or a dock went
        // Both events start with the window they report in the same place.
        const xcb_window_t w = reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window;
        // Only windows with structure events selected report these. A bare dock going changes the
        // layout, and any of these windows may be the active one.
        post(s_->bareDocks.count(w) != 0, true);
        return;
    }
    // Output, CRTC and property changes all arrive as RANDR_NOTIFY subcodes, and each counts as a
    // layout change.
    if (s_->randr &&
        (type == s_->randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == s_->randrEvent + XCB_RANDR_NOTIFY)) {
        post(true, false);
        return;
    }
    if (type == XCB_GE_GENERIC && s_->xi) {
        auto* g = reinterpret_cast<xcb_ge_generic_event_t*>(e);
        if (g->extension == s_->xiOpcode && g->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
            // Buttons 4 to 7 are the wheel, which scrolls and clicks nothing.
            const auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(e);
            if (raw->detail >= 1 && raw->detail <= 3) emit buttonPressed(int(raw->detail));
        }
    }
}

// Flags are ORed in and a single queued call emits them: a work-area change and a strut change in
// one drain give one layoutChanged(). The flags and scheduled are cleared before emitting, so any
// events a slot causes queue a fresh round.
void X11DesktopWatch::post(bool layout, bool active) {
    s_->pendingLayout |= layout;
    s_->pendingActive |= active;
    if (s_->scheduled) return;
    s_->scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            s_->scheduled = false;
            const bool l = std::exchange(s_->pendingLayout, false);
            const bool a = std::exchange(s_->pendingActive, false);
            if (l) emit layoutChanged();
            if (a) emit activeWindowChanged();
        },
        Qt::QueuedConnection);
}

// The window `exclude` is left out of the reserved areas and docks. Returns nullopt without a
// connection or when the root's geometry cannot be read; without RandR, or on a failed reply, the
// monitor list stays empty.
std::optional<DesktopLayout> X11DesktopWatch::read(uint32_t exclude) {
    xcb_connection_t* c = s_->c;
    if (!c) return std::nullopt;
    DesktopLayout layout;
    auto geometryCookie = xcb_get_geometry(c, s_->root);
    std::optional<xcb_randr_get_monitors_cookie_t> monitorsCookie;
    if (s_->randr) monitorsCookie = xcb_randr_get_monitors(c, s_->root, 0);
    {
        Reply g(xcb_get_geometry_reply(c, geometryCookie, nullptr));
        if (!g) return std::nullopt;
        layout.root = QSize(g->width, g->height);
    }
    if (monitorsCookie) {
        Reply m(xcb_randr_get_monitors_reply(c, *monitorsCookie, nullptr));
        if (m) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(m.p); it.rem; xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                if (info->width == 0 || info->height == 0) continue;
                layout.monitors.push_back({QRect(info->x, info->y, info->width, info->height), info->primary != 0});
            }
        }
    }
    // Every managed window may reserve an edge; the list also says when one comes or goes.
    std::vector<uint32_t> clients = s_->cardinals(s_->root, s_->clientList, XCB_ATOM_WINDOW);
    std::unordered_set<xcb_window_t> present(clients.begin(), clients.end());
    // Recorded masks of windows no longer in the client list are forgotten, and no request is sent
    // to them.
    std::erase_if(s_->masks, [&](const auto& m) { return !present.count(m.first); });
    struct Asked {
        xcb_window_t window;
        xcb_get_property_cookie_t partial, legacy, type, mark;
    };
    std::vector<Asked> asked;
    // All four property requests for every client go out before any reply is read. The lengths are
    // in 32-bit units: 12 for the partial strut, 4 for the legacy one, up to 16 type atoms and 1
    // mark value.
    for (uint32_t w : clients) {
        if (w == exclude) continue;
        asked.push_back({w, xcb_get_property(c, 0, w, s_->strutPartial, XCB_ATOM_CARDINAL, 0, 12),
                         xcb_get_property(c, 0, w, s_->strut, XCB_ATOM_CARDINAL, 0, 4),
                         xcb_get_property(c, 0, w, s_->windowType, XCB_ATOM_ATOM, 0, 16),
                         xcb_get_property(c, 0, w, s_->stripMark, XCB_ATOM_CARDINAL, 0, 1)});
    }
    auto values = [&](xcb_get_property_cookie_t cookie, xcb_atom_t type) {
        Reply r(xcb_get_property_reply(c, cookie, nullptr));
        if (!r || r->format != 32 || r->type != type) return std::vector<uint32_t>{};
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.p));
        return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.p) / 4);
    };
    struct Bare {
        xcb_window_t window;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    std::vector<Bare> bare;
    std::unordered_set<xcb_window_t> reserving;
    for (const Asked& a : asked) {
        // The partial hint wins where a window sets both.
        std::vector<uint32_t> p = values(a.partial, XCB_ATOM_CARDINAL), l = values(a.legacy, XCB_ATOM_CARDINAL);
        const std::vector<uint32_t> types = values(a.type, XCB_ATOM_ATOM);
        // Another program's strip (another user's on this display) is no panel: each would make
        // way for the other without end.
        if (!values(a.mark, XCB_ATOM_CARDINAL).empty()) continue;
        // A window with both hints, for example a partial strut of 12 values and a legacy one of
        // 4, is read from the partial one.
        auto r = ReservedArea::fromHint(p.empty() ? l : p, layout.root);
        const bool dock = std::find(types.begin(), types.end(), s_->typeDock) != types.end();
        if (r) layout.reserved.push_back(*r);
        // A panel is a dock, or reserves its edge from the start: its later changes are followed.
        if (r || dock) reserving.insert(a.window);
        // A dock that reserves nothing has its frame asked for, so that its place can still be
        // reported.
        if (!r && dock)
            bare.push_back(
                {a.window, xcb_get_geometry(c, a.window), xcb_translate_coordinates(c, a.window, s_->root, 0, 0)});
    }
    std::unordered_set<xcb_window_t> bareDocks;
    for (const Bare& b : bare) {
        // The geometry gives the size, and the translation gives the origin in root coordinates,
        // because the geometry's own x and y are relative to the parent. A dock whose replies fail
        // is still followed, though no frame is reported for it.
        Reply g(xcb_get_geometry_reply(c, b.geometry, nullptr));
        Reply o(xcb_translate_coordinates_reply(c, b.origin, nullptr));
        bareDocks.insert(b.window);
        if (g && o) layout.bareDocks.push_back(QRect(o->dst_x, o->dst_y, g->width, g->height));
    }
    // Every window whose mask may change: those followed before and those followed now (a
    // bare dock is among the reserving ones).
    std::vector<xcb_window_t> changed(s_->reserving.begin(), s_->reserving.end());
    changed.insert(changed.end(), reserving.begin(), reserving.end());
    s_->bareDocks = std::move(bareDocks);
    s_->reserving = std::move(reserving);
    for (xcb_window_t w : changed)
        if (present.count(w)) s_->updateMask(w);
    xcb_flush(c);
    // Replies may have queued events that the socket no longer announces.
    QMetaObject::invokeMethod(
        this, [this] { drain(); }, Qt::QueuedConnection);
    return layout;
}

// Reads _NET_ACTIVE_WINDOW and that window's _NET_WM_STATE, and returns the frame in root
// coordinates only when the state holds the full-screen atom. The previous active window loses its
// masks once s_->active no longer names it.
std::optional<QRect> X11DesktopWatch::activeFullScreenWindow() {
    xcb_connection_t* c = s_->c;
    if (!c) return std::nullopt;
    // The property replies below may pull events into xcb's queue that the socket no longer
    // announces.
    QMetaObject::invokeMethod(
        this, [this] { drain(); }, Qt::QueuedConnection);
    const std::vector<uint32_t> active = s_->cardinals(s_->root, s_->activeWindow, XCB_ATOM_WINDOW);
    if (active.empty() || active[0] == XCB_NONE) {
        const xcb_window_t before = std::exchange(s_->active, xcb_window_t{XCB_NONE});
        s_->updateMask(before);
        xcb_flush(c);
        return std::nullopt;
    }
    const xcb_window_t w = active[0];
    const std::vector<uint32_t> states = s_->cardinals(w, s_->wmState, XCB_ATOM_ATOM);
    const bool full = std::find(states.begin(), states.end(), s_->fullScreen) != states.end();
    if (w != s_->active) {
        const xcb_window_t before = std::exchange(s_->active, w);
        s_->updateMask(before);
    }
    s_->activeCovers = full;
    s_->updateMask(w);
    xcb_flush(c);
    if (!full) return std::nullopt;
    auto geometryCookie = xcb_get_geometry(c, w);
    auto originCookie = xcb_translate_coordinates(c, w, s_->root, 0, 0);
    Reply g(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    Reply o(xcb_translate_coordinates_reply(c, originCookie, nullptr));
    if (!g || !o) return std::nullopt;
    return QRect(o->dst_x, o->dst_y, g->width, g->height);
}

uint32_t X11DesktopWatch::activeWindow() {
    if (!s_->c) return 0;
    const std::vector<uint32_t> active = s_->cardinals(s_->root, s_->activeWindow, XCB_ATOM_WINDOW);
    return active.empty() ? 0 : active[0];
}

uint32_t X11DesktopWatch::inputFocus() {
    if (!s_->c) return 0;
    // xcb allocates the reply with malloc; a failed request gives null, which is treated as no
    // focus.
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(s_->c, xcb_get_input_focus(s_->c), nullptr);
    const uint32_t focus = reply ? reply->focus : XCB_NONE;
    free(reply);
    constexpr uint32_t kPointerRoot = 1;  // the focus follows the pointer: no window holds it
    // The root holds it where a focused window went and the focus fell back to its parent.
    return focus == kPointerRoot || focus == s_->root ? 0 : focus;
}

void X11DesktopWatch::activate(uint32_t window) {
    if (!s_->c || window == XCB_NONE) return;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = s_->activeWindow;
    ev.data.data32[0] = 2;  // from a pager: the user's own choice, which no focus rule refuses
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the root with the substructure masks so the window manager, which selects them
    // there, receives the request; the flush sends it at once.
    xcb_send_event(s_->c, 0, s_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(s_->c);
}

bool X11DesktopWatch::watchesClicks() const { return s_->xi; }

void X11DesktopWatch::setWatchingClicks(bool on) {
    if (!s_->c || !s_->xi) return;
    // The mask word follows its header as xcb_input_xi_select_events expects, with a mask length
    // of 1 counting 32-bit words. Turning watching off sends an empty mask, which deselects the
    // raw presses.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS) : 0u};
    xcb_input_xi_select_events(s_->c, s_->root, 1, &mask.head);
    xcb_flush(s_->c);
}

#else

// Without xcb support, shared() returns null and every call does nothing or reports nothing.
struct X11DesktopWatch::State {};
X11DesktopWatch* X11DesktopWatch::shared() { return nullptr; }
X11DesktopWatch::X11DesktopWatch(QObject* parent) : QObject(parent), s_(std::make_unique<State>()) {}
X11DesktopWatch::~X11DesktopWatch() = default;
bool X11DesktopWatch::isValid() const { return false; }
void X11DesktopWatch::drain() {}
void X11DesktopWatch::handle(void*) {}
void X11DesktopWatch::post(bool, bool) {}
std::optional<DesktopLayout> X11DesktopWatch::read(uint32_t) { return std::nullopt; }
std::optional<QRect> X11DesktopWatch::activeFullScreenWindow() { return std::nullopt; }
uint32_t X11DesktopWatch::activeWindow() { return 0; }
uint32_t X11DesktopWatch::inputFocus() { return 0; }
void X11DesktopWatch::activate(uint32_t) {}
void X11DesktopWatch::setWatchingClicks(bool) {}
bool X11DesktopWatch::watchesClicks() const { return false; }

#endif

}  // namespace vtl
