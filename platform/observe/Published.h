#pragma once
#include <concepts>
#include <utility>

#include "platform/observe/Publisher.h"

namespace vtl {

// An observable value (main-thread only). set() notifies subscribers when the new value
// differs from the current one; send() always notifies.
template <class T>
class Published {
  public:
    Published() = default;
    explicit Published(T initial) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& value() const { return value_; }
    const T& operator()() const { return value_; }

    void set(T v) {
        if constexpr (std::equality_comparable<T>) {
            if (v == value_) return;
        }
        value_ = std::move(v);
        changes_.send(value_);
    }
    void send(T v) {
        value_ = std::move(v);
        changes_.send(value_);
    }
    // Edits in place, then notifies (always: the edit may not be comparable cheaply).
    template <class F>
    void modify(F f) {
        f(value_);
        changes_.send(value_);
    }

    // Changes only, without the current value.
    [[nodiscard]] Cancellable subscribe(std::function<void(const T&)> h) const {
        return changes_.subscribe(std::move(h));
    }
    // The current value at once, then every change.
    [[nodiscard]] Cancellable sink(std::function<void(const T&)> h) const {
        h(value_);
        return changes_.subscribe(std::move(h));
    }
    Publisher<T> changes() const { return changes_.publisher(); }
    std::size_t subscriberCount() const { return changes_.subscriberCount(); }

  private:
    T value_{};
    Subject<T> changes_;
};

}  // namespace vtl
