#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/ProcessSnapshot.h"
#include "platform/Log.h"
#include "platform/ProcessInfo.h"
#include "platform/Runtime.h"
#include "platform/async/SerialQueue.h"

namespace vtl {

// Samples the process list on its own queue and remembers each process's CPU time, so that a
// pass gives every process's CPU share since an earlier pass.
class ProcessSamplingEngine {
  public:
    // Passes closer together than this keep the earlier baseline and its shares: a share over
    // a few milliseconds would be one scheduler tick blown up (10 ms over 50 ms reads 20 %).
    static constexpr double kMinimumShareInterval = 1.0;

    ProcessSamplingEngine(Runtime& rt, ProcessInfo& info);

    SerialQueue& queue() { return queue_; }

    // One pass over all processes, in the kernel's order; empty when the process table cannot
    // be read. Call on the engine's queue.
    std::vector<ProcessSnapshot> snapshot();

    // Text from raw bytes, with every ill-formed UTF-8 sequence replaced by U+FFFD.
    static std::string decodeUTF8(std::string_view bytes);
    // decodeUTF8, taking over `bytes` where they are already valid (ASCII): no copy.
    static std::string takeUTF8(std::string&& bytes);

  private:
    // A process of the baseline pass: its identity, its CPU time then and the share computed
    // at that pass.
    struct Baseline {
        std::int32_t pid;
        std::uint64_t startTime;
        std::uint64_t cpuTicks;
        double share;
    };
    const Baseline* baselineOf(std::int32_t pid, std::uint64_t startTime) const;

    ProcessInfo& info_;
    const Clock& clock_;
    Logger log_;
    std::vector<Baseline> baseline_;  // by pid
    std::optional<TimePoint> baselineAt_;
    std::vector<std::int32_t> pids_;
    SerialQueue queue_;
};

}  // namespace vtl
