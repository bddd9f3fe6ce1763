#pragma once
#include <optional>
#include <vector>

#include "Models/ProcessSnapshot.h"
#include "platform/Runtime.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// An empty process list; refresh() returns at once.
class ProcessManager {
  public:
    ProcessManager(Runtime&, Platform&) {}

    Published<std::vector<ProcessSnapshot>> processes;
    Published<bool> isLoading{false};
    Published<std::optional<WallTime>> lastRefresh;

    Task<void> refresh() { co_return; }
};

}  // namespace vtl
