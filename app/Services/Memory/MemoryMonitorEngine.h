#pragma once
#include <cstdint>
#include <mutex>
#include <optional>

#include "Models/MemoryStats.h"
#include "platform/HostStatistics.h"
#include "platform/Log.h"
#include "platform/RepeatedFaultLog.h"
#include "platform/Runtime.h"
#include "platform/SysctlProvider.h"
#include "platform/async/SerialQueue.h"

namespace vtl {

// Reads the memory size and page size once, then the page counts and swap on each sample.
// Samples run on its own queue.
class MemoryMonitorEngine {
  public:
    MemoryMonitorEngine(Runtime& rt, const SysctlProvider& sysctl, HostStatistics& host);

    SerialQueue& queue() { return queue_; }
    std::uint64_t totalBytes() const { return totalBytes_; }
    std::uint64_t pageSize() const { return pageSize_; }

    // On the engine's queue, or in a worker job of the caller's (one at a time either way);
    // nothing when the page counts cannot be read.
    std::optional<MemoryStats> sample(MemoryStats::Pressure currentPressure);

  private:
    struct SwapUsage {
        std::uint64_t used = 0;
        std::uint64_t total = 0;
    };
    std::optional<SwapUsage> readSwapUsage();

    const Clock& clock_;
    const SysctlProvider& sysctl_;
    HostStatistics& host_;
    Logger log_;
    RepeatedFaultLog vmFault_;
    RepeatedFaultLog swapFault_;
    std::uint64_t totalBytes_ = 0;
    std::uint64_t pageSize_ = 16384;
    std::mutex sampling_;
    SerialQueue queue_;
};

}  // namespace vtl
