#pragma once
#include "platform/Workspace.h"

namespace vtl {

// Without a desktop session bus or window system there is no sleep signal and no focused
// application: observers are accepted and never called. The Qt side brings the real ones.
class LinuxWorkspace final : public Workspace {
  public:
    Cancellable observeWillSleep(std::function<void()>) override { return Cancellable(); }
    Cancellable observeDidWake(std::function<void()>) override { return Cancellable(); }
    std::optional<int> frontmostApplicationPid() const override { return std::nullopt; }
};

}  // namespace vtl
