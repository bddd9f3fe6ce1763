/*
 * Cancellable holds one callback that ends a subscription and runs it at most once: on cancel(),
 * on destruction, or when another Cancellable is moved into it. A moved-from Cancellable holds
 * nothing, so its destructor does nothing. CancellableSet keeps many of them together, so clearing
 * or destroying the set ends every subscription it holds.
 */
#pragma once
#include <functional>
#include <utility>
#include <vector>

namespace vtl {

// Ends a subscription when destroyed (or when cancel() is called). Move-only.
class Cancellable {
  public:
    Cancellable() = default;
    explicit Cancellable(std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {}
    Cancellable(Cancellable&& o) noexcept : onCancel_(std::exchange(o.onCancel_, nullptr)) {}
    Cancellable& operator=(Cancellable&& o) noexcept {
        if (this != &o) {
            // This object's own subscription is ended before it takes over the other's.
            cancel();
            onCancel_ = std::exchange(o.onCancel_, nullptr);
        }
        return *this;
    }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    ~Cancellable() { cancel(); }

    void cancel() {
        // The callback is taken out before it runs, so a cancel() reached from inside it finds
        // nothing to run.
        if (auto f = std::exchange(onCancel_, nullptr)) f();
    }
    bool active() const { return static_cast<bool>(onCancel_); }

  private:
    std::function<void()> onCancel_;
};

// A bag of subscriptions owned together.
class CancellableSet {
  public:
    void add(Cancellable c) { items_.push_back(std::move(c)); }
    // Destroying each element cancels its subscription.
    void clear() { items_.clear(); }
    std::size_t size() const { return items_.size(); }

  private:
    std::vector<Cancellable> items_;
};

}  // namespace vtl
