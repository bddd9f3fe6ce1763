/*
 * Keeps one pending timer on the main executor for all registered clients. start adds a client and
 * arms the timer; each frame disarms it, advances every client still registered with a single
 * continuous-clock time, drops those that return false, and re-arms while any remain. The timer
 * callback holds only a weak pointer, so it does nothing once every handle is gone, and ~State
 * cancels a timer that is still armed.
 */
#include "Views/FrameClock.h"

#include <algorithm>

namespace vtl {

FrameClock::FrameClock(Executor& main, const Clock& clock) : state_(std::make_shared<State>(main, clock)) {}

FrameClock::State::~State() {
    if (armed) main.cancel(timer);
}

void FrameClock::arm(const std::shared_ptr<State>& state) {
    if (state->armed || state->clients.empty()) return;
    state->armed = true;
    std::weak_ptr<State> weak = state;
    state->timer = state->main.postAfter(kFrameInterval, [weak] {
        if (auto s = weak.lock()) frame(s);
    });
}

void FrameClock::start(Client& client) const {
    auto& clients = state_->clients;
    if (std::find(clients.begin(), clients.end(), &client) == clients.end()) clients.push_back(&client);
    arm(state_);
}

void FrameClock::stop(Client& client) const {
    auto& clients = state_->clients;
    clients.erase(std::remove(clients.begin(), clients.end(), &client), clients.end());
    // Cancelling here keeps a clock with no clients from firing an empty frame.
    if (clients.empty() && state_->armed) {
        state_->main.cancel(state_->timer);
        state_->armed = false;
    }
}

void FrameClock::frame(const std::shared_ptr<State>& state) {
    state->armed = false;
    const TimePoint now = state->clock.continuousNow();
    // A client may stop itself or others while it advances: walk a copy, skip the stopped.
    const std::vector<Client*> running = state->clients;
    auto& clients = state->clients;
    for (Client* c : running) {
        if (std::find(clients.begin(), clients.end(), c) == clients.end()) continue;
        if (!c->advanceFrame(now)) clients.erase(std::remove(clients.begin(), clients.end(), c), clients.end());
    }
    arm(state);
}

}  // namespace vtl
