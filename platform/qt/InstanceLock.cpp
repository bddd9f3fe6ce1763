#include "platform/qt/InstanceLock.h"

#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>
#include <string>

#ifdef VTL_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace vtl {

#ifdef VTL_HAVE_XCB

struct InstanceLock::State {
    xcb_connection_t* c = nullptr;
    xcb_atom_t selection = XCB_NONE, reopen = XCB_NONE;
    xcb_window_t window = XCB_NONE;
    QSocketNotifier* notifier = nullptr;

    ~State() {
        if (c) xcb_disconnect(c);
    }

    xcb_atom_t intern(xcb_intern_atom_cookie_t cookie) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_NONE};
        std::free(r);
        return a;
    }

    xcb_window_t owner() {
        xcb_get_selection_owner_reply_t* r =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
        const xcb_window_t w = r ? r->owner : xcb_window_t{XCB_NONE};
        std::free(r);
        return w;
    }

    // Asks the owner to show itself; false when its window is already gone.
    bool askToReopen(xcb_window_t owner) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = owner;
        ev.type = reopen;
        xcb_void_cookie_t sent =
            xcb_send_event_checked(c, 0, owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_generic_error_t* e = xcb_request_check(c, sent);
        const bool ok = e == nullptr;
        std::free(e);
        return ok;
    }
};

InstanceLock::InstanceLock(unsigned uid) : s_(std::make_unique<State>()) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        claim_ = Claim::noServer;
        return;
    }
    s_->c = c;
    const std::string name = "_VANTOREL_S" + std::to_string(uid);
    const char* reopen = "_VANTOREL_REOPEN";
    auto selectionCookie = xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str());
    auto reopenCookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(reopen)), reopen);
    s_->selection = s_->intern(selectionCookie);
    s_->reopen = s_->intern(reopenCookie);
    if (s_->selection == XCB_NONE || s_->reopen == XCB_NONE) {
        claim_ = Claim::noServer;
        return;
    }
    // The window that holds the selection and receives the requests: never mapped.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    s_->window = xcb_generate_id(c);
    const uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, s_->window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    // Two starts at the same moment: the look and the claim are one step for the server. An
    // owner that goes between the look and the request is looked for again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        xcb_grab_server(c);
        const xcb_window_t owner = s_->owner();
        if (owner == XCB_NONE) xcb_set_selection_owner(c, s_->window, s_->selection, XCB_CURRENT_TIME);
        xcb_ungrab_server(c);
        if (owner == XCB_NONE) {
            claim_ = s_->owner() == s_->window ? Claim::owned : Claim::noServer;
            return;
        }
        if (s_->askToReopen(owner)) {
            claim_ = Claim::handedOver;
            return;
        }
    }
    claim_ = Claim::noServer;
}

// Given up while the application runs on (its quit has begun): the notifier goes before the
// connection whose descriptor it watches.
InstanceLock::~InstanceLock() { delete s_->notifier; }

void InstanceLock::listen() {
    if (claim_ != Claim::owned || s_->notifier) return;
    xcb_connection_t* c = s_->c;
    s_->notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    auto drain = [this, c] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                reinterpret_cast<xcb_client_message_event_t*>(e)->type == s_->reopen)
                emit reopenRequested();
            std::free(e);
        }
    };
    connect(s_->notifier, &QSocketNotifier::activated, this, drain);
    // A request read from the socket before the loop ran no longer wakes the notifier.
    QMetaObject::invokeMethod(this, drain, Qt::QueuedConnection);
}

#else

struct InstanceLock::State {};
InstanceLock::InstanceLock(unsigned) : s_(std::make_unique<State>()) {}
InstanceLock::~InstanceLock() = default;
void InstanceLock::listen() {}

#endif

}  // namespace vtl
