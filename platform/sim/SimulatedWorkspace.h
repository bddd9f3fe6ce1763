#pragma once
#include <variant>

#include "platform/Workspace.h"
#include "platform/observe/Subject.h"

namespace vtl {

// The simulated desktop: tests and the simulation post sleep and wake and set the front
// application. Call on the main thread; observers run synchronously.
class SimulatedWorkspace final : public Workspace {
  public:
    Cancellable observeWillSleep(std::function<void()> handler) override {
        return willSleep_.subscribe([h = std::move(handler)](const std::monostate&) { h(); });
    }
    Cancellable observeDidWake(std::function<void()> handler) override {
        return didWake_.subscribe([h = std::move(handler)](const std::monostate&) { h(); });
    }
    std::optional<int> frontmostApplicationPid() const override { return frontmost_; }

    void postWillSleep() const { willSleep_.send({}); }
    void postDidWake() const { didWake_.send({}); }
    void setFrontmostApplicationPid(std::optional<int> pid) { frontmost_ = pid; }
    std::size_t observerCount() const { return willSleep_.subscriberCount() + didWake_.subscriberCount(); }

  private:
    Subject<std::monostate> willSleep_;
    Subject<std::monostate> didWake_;
    std::optional<int> frontmost_;
};

}  // namespace vtl
