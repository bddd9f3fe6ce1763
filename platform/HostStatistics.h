#pragma once
// The kernel's host counters: per-CPU load ticks, virtual-memory page counts and the page size.
#include <cstdint>
#include <string>
#include <vector>

namespace vtl {

// Result of a host call: 0 is success, anything else a failure code.
using KernReturn = int;
inline constexpr KernReturn kKernSuccess = 0;
inline constexpr KernReturn kKernFailure = 5;

// Page counts of the virtual-memory statistics.
struct VMStatistics64 {
    std::uint64_t freeCount = 0;
    std::uint64_t activeCount = 0;
    std::uint64_t inactiveCount = 0;
    std::uint64_t wireCount = 0;
    std::uint64_t speculativeCount = 0;
    std::uint64_t compressorPageCount = 0;
};

// Each method may be called from any thread, but never concurrently with itself (each engine
// calls its own method from its own serial queue).
class HostStatistics {
  public:
    virtual ~HostStatistics() = default;
    // Per-CPU load: `cpuCount` CPUs and, in `info`, four counters per CPU in the order user,
    // system, idle, nice. `info` is reused from call to call; its size is the integer count.
    virtual KernReturn processorLoadInfo(std::uint32_t& cpuCount, std::vector<std::uint32_t>& info) = 0;
    // Names the set of CPUs that the last successful processorLoadInfo() described. It changes
    // when a CPU went offline or came online since the read before: the rows then belong to
    // other CPUs and must not be compared with the previous ones. A machine whose CPUs never
    // change answers 0.
    virtual std::uint64_t processorSetGeneration() const { return 0; }
    virtual KernReturn vmStatistics64(VMStatistics64& out) = 0;
    virtual KernReturn pageSize(std::uint64_t& out) = 0;

    // What the per-CPU load and the page counts are read from, for log lines ("/proc/stat"),
    // and why the last failed call of each failed ("Input/output error"): empty where the
    // source does not tell. From the thread that made the call.
    virtual std::string processorLoadSource() const { return "host_processor_info"; }
    virtual std::string processorLoadFailure() const { return {}; }
    virtual std::string vmStatisticsSource() const { return "host_statistics64"; }
    virtual std::string vmStatisticsFailure() const { return {}; }
};

}  // namespace vtl
