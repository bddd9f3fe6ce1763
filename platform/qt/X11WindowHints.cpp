/*
 * Sets and queries window-manager hints over the toolkit's own X connection, which connection()
 * takes from Qt's native interface; without VTL_HAVE_XCB or an X11 application, every function
 * returns false or does nothing. Each call interns the atoms it needs by name through atom(), one
 * blocking round trip each, and drops or stops on any atom that comes back as none.
 * keepOnAllDesktops writes the properties directly and, for a window already shown, also sends the
 * matching client messages to the root. sendToBottom only sends a restack request.
 */
#include "platform/qt/X11WindowHints.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef VTL_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#endif

namespace vtl::x11 {

#ifdef VTL_HAVE_XCB
namespace {

xcb_connection_t* connection() {
    // qGuiApp is null before the application object exists, and the native interface is null under
    // another platform plugin; either case yields a null connection, which callers treat as being
    // off X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // only_if_exists is 0, so the server creates the atom if it is missing; a failed request gives
    // no reply, and the function returns XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    // xcb replies are malloc'ed and owned by the caller; free also accepts the null from a failed
    // request.
    std::free(r);
    return a;
}

}  // namespace
#endif

bool hasCompositingManager() {
#ifdef VTL_HAVE_XCB
    xcb_connection_t* c = connection();
    if (!c) return false;
    // The display's default screen, the one Qt draws on.
    const std::string name = "_NET_WM_CM_S0";
    const xcb_atom_t selection = atom(c, name.c_str());
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    // Any owner other than XCB_NONE means some client holds the compositor selection; a failed
    // query counts as no compositor.
    const bool owned = r && r->owner != XCB_NONE;
    std::free(r);
    return owned;
#else
    return false;
#endif
}

void keepOnAllDesktops(QWidget& window, bool above) {
#ifdef VTL_HAVE_XCB
    xcb_connection_t* c = connection();
    if (!c) return;
    const xcb_window_t win = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    const xcb_atom_t aboveAtom = atom(c, "_NET_WM_STATE_ABOVE");
    std::vector<xcb_atom_t> states;
    // Only the states the server interned join the list; an atom that came back as none is left
    // out, not written.
    for (const char* n : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t a = atom(c, n);
        if (a != XCB_ATOM_NONE) states.push_back(a);
    }
    if (state == XCB_ATOM_NONE || desktop == XCB_ATOM_NONE) return;
    std::vector<xcb_atom_t> property = states;
    if (above && aboveAtom != XCB_ATOM_NONE) property.push_back(aboveAtom);
    // Replace mode overwrites the window's whole state list, so with above false the above state
    // disappears from the property simply by being omitted.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, state, XCB_ATOM_ATOM, 32, uint32_t(property.size()),
                        property.data());
    // Under the EWMH convention, a desktop index of 0xFFFFFFFF means all desktops.
    const uint32_t all = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    // A mapped window's state belongs to the window manager: ask it too.
    if (window.isVisible()) {
        // Client messages go to the first screen's root; the substructure masks let the window
        // manager, which redirects on the root, receive them.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto send = [&](xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2) {
            xcb_client_message_event_t ev{};
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = win;
            ev.type = type;
            ev.data.data32[0] = d0;
            ev.data.data32[1] = d1;
            ev.data.data32[2] = d2;
            ev.data.data32[3] = 1;  // a normal application
            xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&ev));
        };
        constexpr uint32_t kRemove = 0, kAdd = 1;
        // A _NET_WM_STATE message carries the action in data[0] and at most two states in data[1]
        // and data[2]: with three states, sticky and skip-taskbar go together, then skip-pager
        // goes alone with 0 in the second slot.
        for (std::size_t i = 0; i + 1 < states.size(); i += 2) send(state, kAdd, states[i], states[i + 1]);
        if (states.size() % 2) send(state, kAdd, states.back(), 0);
        // Unlike the property, the window manager's state changes only through messages, so above
        // false has to send an explicit remove.
        if (aboveAtom != XCB_ATOM_NONE) send(state, above ? kAdd : kRemove, aboveAtom, 0);
        send(desktop, all, 0, 0);
    }
    // No replies are awaited here, so the flush is what puts the property changes and messages on
    // the wire now.
    xcb_flush(c);
#else
    (void)window;
    (void)above;
#endif
}

void sendToBottom(QWidget& window) {
#ifdef VTL_HAVE_XCB
    xcb_connection_t* c = connection();
    // An unmapped window has no window-manager state to restack, so nothing is sent for it.
    if (!c || !window.isVisible()) return;
    const xcb_atom_t restack = atom(c, "_NET_RESTACK_WINDOW");
    if (restack == XCB_ATOM_NONE) return;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(window.winId());
    ev.type = restack;
    ev.data.data32[0] = 2;         // from a pager
    ev.data.data32[1] = XCB_NONE;  // no sibling
    ev.data.data32[2] = XCB_STACK_MODE_BELOW;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
#else
    (void)window;
#endif
}

}  // namespace vtl::x11
