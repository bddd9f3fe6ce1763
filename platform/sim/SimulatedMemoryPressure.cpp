/*
 * Fans memory-pressure events out to subscribers: start registers a handler under a fresh id, and
 * send posts delivery to the main executor.
 */
#include "platform/sim/SimulatedMemoryPressure.h"

namespace vtl::sim {

Cancellable SimulatedMemoryPressure::start(Handler handler) {
    auto id = subscribers_->nextId++;
    subscribers_->handlers.emplace(id, std::move(handler));
    std::weak_ptr<Subscribers> weak = subscribers_;
    // The weak pointer lets the token outlive the source; cancelling after the source is gone does
    // nothing.
    return Cancellable([weak, id] {
        if (auto s = weak.lock()) s->handlers.erase(id);
    });
}

void SimulatedMemoryPressure::send(unsigned events) {
    std::weak_ptr<Subscribers> weak = subscribers_;
    main_.post([weak, events] {
        auto s = weak.lock();
        if (!s) return;
        // A handler may end its own subscription: walk a copy of the ids.
        std::vector<std::uint64_t> ids;
        // Handlers started during this delivery are not in the copy, so they first hear the next
        // event.
        for (auto& [id, h] : s->handlers) ids.push_back(id);
        for (auto id : ids) {
            auto it = s->handlers.find(id);
            if (it != s->handlers.end()) it->second(events);
        }
    });
}

}  // namespace vtl::sim
