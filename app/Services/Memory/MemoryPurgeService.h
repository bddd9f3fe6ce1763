#pragma once
#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Minimal stand-in until the real memory purge lands.
class MemoryPurgeService {
  public:
    MemoryPurgeService(Runtime&, Platform&) {}

    Published<bool> isRunning{false};
};

}  // namespace vtl
