#pragma once
#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;
class MemoryMonitor;
class ProcessManager;

// Holds the automatic-relief switch; acts on no pressure level.
class MemoryPressureService {
  public:
    MemoryPressureService(Runtime&, Platform&) {}

    Published<bool> autoRelieveOnPressure{false};

    void attach(MemoryMonitor* /*memory*/, ProcessManager* /*processes*/) {}
};

}  // namespace vtl
