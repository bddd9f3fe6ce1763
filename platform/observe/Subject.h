#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/observe/Cancellable.h"

namespace vtl {

template <class T>
class Publisher;

// A stream of values to any number of subscribers; main-thread only. Subscribers may
// unsubscribe (or subscribe others) while a value is being delivered.
template <class T>
class Subject {
  public:
    using Handler = std::function<void(const T&)>;

    Subject() : subs_(std::make_shared<Subs>()) {}
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    void send(const T& value) const {
        auto subs = subs_;  // keep the list alive if the owner goes away during delivery
        std::vector<std::uint64_t> ids;
        ids.reserve(subs->handlers.size());
        for (auto& [id, h] : subs->handlers) ids.push_back(id);
        for (auto id : ids) {
            auto it = subs->handlers.find(id);
            if (it == subs->handlers.end()) continue;
            auto h = it->second;  // a copy: the handler may cancel itself
            (*h)(value);
        }
    }

    [[nodiscard]] Cancellable subscribe(Handler h) const {
        auto id = subs_->nextId++;
        subs_->handlers.emplace(id, std::make_shared<Handler>(std::move(h)));
        std::weak_ptr<Subs> weak = subs_;
        return Cancellable([weak, id] {
            if (auto s = weak.lock()) s->handlers.erase(id);
        });
    }

    std::size_t subscriberCount() const { return subs_->handlers.size(); }

    Publisher<T> publisher() const;

  private:
    struct Subs {
        std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;
        std::uint64_t nextId = 1;
    };
    std::shared_ptr<Subs> subs_;
};

}  // namespace vtl
