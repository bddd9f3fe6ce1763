#pragma once
#include <optional>
#include <string>

#include "Models/GPUStats.h"
#include "platform/IORegistry.h"
#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/async/SerialQueue.h"

namespace vtl {

// Finds the first accelerator entry with usable statistics, keeps it for later samples and
// finds another when it stops answering. Samples run on its own queue.
class GPUMonitorEngine {
  public:
    GPUMonitorEngine(Runtime& rt, const IORegistry& registry);

    SerialQueue& queue() { return queue_; }
    // Call on the engine's queue.
    std::optional<GPUStats> sample();
    // The path of the entry that answered last; nothing when none.
    const std::optional<std::string>& cachedEntry() const { return cachedEntry_; }

    // The reading of one entry's "PerformanceStatistics"; nothing without a usable one.
    static std::optional<GPUStats> readStats(const RegistryEntry& entry, WallTime now);

  private:
    const Clock& clock_;
    const IORegistry& registry_;
    Logger log_;
    std::optional<std::string> cachedEntry_;
    SerialQueue queue_;
};

}  // namespace vtl
