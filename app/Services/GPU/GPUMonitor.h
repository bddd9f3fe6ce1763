#pragma once
#include <optional>

#include "Models/GPUStats.h"
#include "Services/GPU/GPUMonitorEngine.h"
#include "platform/RepeatedFaultLog.h"
#include "platform/Runtime.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Publishes the newest GPU reading and whether GPU data is available at all. Main thread
// only; the monitor outlives its refreshes.
class GPUMonitor {
  public:
    GPUMonitor(Runtime& rt, Platform& platform);
    GPUMonitor(Runtime& rt, const IORegistry& registry);

    Published<std::optional<GPUStats>> latest;
    Published<bool> isAvailable{true};

    bool hasSampledOnce() const { return hasSampledOnce_; }
    GPUMonitorEngine& engine() { return engine_; }

    Task<void> refresh();
    // The sample that is out is overdue: the last reading is old, and unknown until a sample
    // comes back.
    void markOld() {
        if (latest.value()) latest.set(std::nullopt);
    }

  private:
    Logger log_;
    RepeatedFaultLog readFault_;
    GPUMonitorEngine engine_;
    bool hasSampledOnce_ = false;
};

}  // namespace vtl
