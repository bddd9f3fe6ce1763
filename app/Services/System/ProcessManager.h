#pragma once
#include <optional>
#include <vector>

#include "Models/ProcessSnapshot.h"
#include "platform/Runtime.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Minimal stand-in until the real process list lands.
class ProcessManager {
  public:
    ProcessManager(Runtime&, Platform&) {}

    Published<std::vector<ProcessSnapshot>> processes;
    Published<bool> isLoading{false};
    Published<std::optional<WallTime>> lastRefresh;

    Task<void> refresh() { co_return; }
};

}  // namespace vtl
