#pragma once
#include <optional>
#include <vector>

#include "Models/CPUStats.h"
#include "platform/HostStatistics.h"
#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/async/SerialQueue.h"

namespace vtl {

// Owns the previous per-CPU snapshot; its samples run one at a time on its own queue.
class CPUMonitorEngine {
  public:
    CPUMonitorEngine(Runtime& rt, HostStatistics& host, CoreLayout layout);

    SerialQueue& queue() { return queue_; }
    const CoreLayout& layout() const { return layout_; }

    // One usage sample against the previous snapshot (call on the engine's queue). The first
    // good read only primes the engine and yields nothing.
    std::optional<CPUStats> nextSample();

  private:
    std::optional<RawCPUSample> readRawSample();

    const Clock& clock_;
    HostStatistics& host_;
    Logger log_;
    CoreLayout layout_;
    std::optional<RawCPUSample> lastSample_;
    std::vector<std::uint32_t> info_;  // reused kernel buffer
    SerialQueue queue_;
};

}  // namespace vtl
