#pragma once
#include <functional>
#include <optional>

#include "platform/observe/Cancellable.h"

namespace vtl {

// The desktop session: the machine going to sleep and waking, and the application in front.
// Handlers run on the main thread; dropping the returned token removes the observer.
class Workspace {
  public:
    virtual ~Workspace() = default;

    [[nodiscard]] virtual Cancellable observeWillSleep(std::function<void()> handler) = 0;
    [[nodiscard]] virtual Cancellable observeDidWake(std::function<void()> handler) = 0;
    // The pid of the application that owns the focused window, when the desktop tells.
    virtual std::optional<int> frontmostApplicationPid() const = 0;
};

}  // namespace vtl
