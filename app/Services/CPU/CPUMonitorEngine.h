#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Models/CPUStats.h"
#include "platform/HostStatistics.h"
#include "platform/Log.h"
#include "platform/RepeatedFaultLog.h"
#include "platform/Runtime.h"
#include "platform/async/SerialQueue.h"

namespace vtl {

// Owns the previous per-CPU snapshot; its samples run one at a time on its own queue.
class CPUMonitorEngine {
  public:
    // Reads the machine's layout again; called on the engine's queue.
    using LayoutDetector = std::function<std::optional<CoreLayout>()>;

    // Without `redetect` the layout stays the one given.
    CPUMonitorEngine(Runtime& rt, HostStatistics& host, CoreLayout layout, LayoutDetector redetect = {});

    SerialQueue& queue() { return queue_; }

    // One usage sample against the previous snapshot (on the engine's queue, or in a worker
    // job of the caller's; one at a time either way). The first
    // good read only primes the engine and yields nothing. When a CPU went offline or came
    // online since the previous snapshot, the interval yields nothing (the rows no longer pair
    // up) and the layout is detected again, so that samples go on over the CPUs online now.
    // Rows that do not match the layout take it again too (logged); when the detected layout
    // still does not match them, the rows are measured as one cluster.
    std::optional<CPUStats> nextSample();
    // Whether the last read failed (nothing was read, or nothing that makes sense).
    bool lastReadFailed() const;

  private:
    std::optional<RawCPUSample> readRawSample();
    void takeLayoutAgain(std::size_t rows);

    const Clock& clock_;
    HostStatistics& host_;
    Logger log_;
    RepeatedFaultLog readFault_;
    RepeatedFaultLog countsFault_;
    CoreLayout layout_;
    LayoutDetector redetect_;
    std::optional<RawCPUSample> lastSample_;
    std::uint64_t lastSet_ = 0;        // the CPU set of lastSample_
    std::vector<std::uint32_t> info_;  // reused kernel buffer
    std::mutex sampling_;
    SerialQueue queue_;
};

}  // namespace vtl
