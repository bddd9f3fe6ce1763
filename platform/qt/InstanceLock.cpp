#include "platform/qt/InstanceLock.h"

#include <QSocketNotifier>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
    xcb_atom_t selection = XCB_NONE, reopen = XCB_NONE, reopened = XCB_NONE;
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

    // A message of `type` for the client that made `to`; its first value names `about`.
    static xcb_client_message_event_t message(xcb_window_t to, xcb_atom_t type, xcb_window_t about) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = to;
        ev.type = type;
        ev.data.data32[0] = about;
        return ev;
    }

    // Asks the owner to show itself, and to answer to this start's window; false when its
    // window is already gone.
    bool askToReopen(xcb_window_t owner) {
        const auto ev = message(owner, reopen, window);
        xcb_generic_error_t* e = xcb_request_check(
            c, xcb_send_event_checked(c, 0, owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev)));
        const bool ok = e == nullptr;
        std::free(e);
        return ok;
    }

    // Whether the owner answered within `within`: its event loop took the request and showed
    // itself.
    bool answered(const Clock& clock, Duration within) {
        const TimePoint until = clock.continuousNow() + within;
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                const bool answer = (e->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                                    reinterpret_cast<xcb_client_message_event_t*>(e)->type == reopened &&
                                    reinterpret_cast<xcb_client_message_event_t*>(e)->window == window;
                std::free(e);
                if (answer) return true;
            }
            if (xcb_connection_has_error(c)) return false;
            const Duration left = until - clock.continuousNow();
            if (left <= Duration::zero()) return false;
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            ::poll(&p, 1, int(std::min<std::int64_t>(ms, 60'000)));
        }
    }
};

InstanceLock::InstanceLock(unsigned uid, const Clock& clock, Duration answerWithin) : s_(std::make_unique<State>()) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        claim_ = Claim::noServer;
        return;
    }
    s_->c = c;
    const std::string name = "_VANTOREL_S" + std::to_string(uid);
    const char* reopen = "_VANTOREL_REOPEN";
    const char* reopened = "_VANTOREL_REOPENED";
    auto selectionCookie = xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str());
    auto reopenCookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(reopen)), reopen);
    auto reopenedCookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(reopened)), reopened);
    s_->selection = s_->intern(selectionCookie);
    s_->reopen = s_->intern(reopenCookie);
    s_->reopened = s_->intern(reopenedCookie);
    if (s_->selection == XCB_NONE || s_->reopen == XCB_NONE || s_->reopened == XCB_NONE) {
        claim_ = Claim::noServer;
        return;
    }
    // The window that holds the selection and receives the requests (or, for a later start,
    // the owner's answer): never mapped.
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
        if (!s_->askToReopen(owner)) continue;
        if (s_->answered(clock, answerWithin)) {
            claim_ = Claim::handedOver;
            return;
        }
        // An owner that has gone meanwhile (its quit began) leaves the display to this start.
        if (s_->owner() == owner) {
            claim_ = Claim::noAnswer;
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
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(e);
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == s_->reopen) {
                const xcb_window_t asker = message->data.data32[0];
                emit reopenRequested();
                // Shown: the start that asked may say so.
                if (asker != XCB_NONE) {
                    const auto answer = State::message(asker, s_->reopened, s_->window);
                    xcb_send_event(c, 0, asker, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&answer));
                    xcb_flush(c);
                }
            }
            std::free(e);
        }
    };
    connect(s_->notifier, &QSocketNotifier::activated, this, drain);
    // A request read from the socket before the loop ran no longer wakes the notifier.
    QMetaObject::invokeMethod(this, drain, Qt::QueuedConnection);
}

#else

struct InstanceLock::State {};
InstanceLock::InstanceLock(unsigned, const Clock&, Duration) : s_(std::make_unique<State>()) {}
InstanceLock::~InstanceLock() = default;
void InstanceLock::listen() {}

#endif

}  // namespace vtl
