#pragma once
#include <array>
#include <mutex>
#include <optional>

#include "platform/HostStatistics.h"
#include "platform/async/Clock.h"
#include "platform/sim/SimulatedMac.h"

namespace vtl::sim {

// The simulated chip's CPUs are numbered efficiency first (0-3), then performance (4-9).
inline constexpr int kCpuCount = kEfficiencyCores + kPerformanceCores;
inline constexpr std::uint64_t kPageSize = 16384;

// CPU ticks whose load follows a slow model over the continuous clock (100 ticks a second),
// unless a test pins a CPU's load; page counts of a 32 GiB machine that tests may replace.
class SimulatedHostStatistics final : public HostStatistics {
  public:
    explicit SimulatedHostStatistics(const Clock& clock);

    KernReturn processorLoadInfo(std::uint32_t& cpuCount, std::vector<std::uint32_t>& info) override;
    KernReturn vmStatistics64(VMStatistics64& out) override;
    KernReturn pageSize(std::uint64_t& out) override;

    // The modelled load of one CPU (0...1) at a continuous time in seconds.
    static double modelLoad(int cpu, double seconds);

    // Test controls.
    void pinLoad(int cpu, std::optional<double> load);
    void setVMStatistics(std::optional<VMStatistics64> stats);
    void setFailure(KernReturn processorResult, KernReturn vmResult);

  private:
    void advance();

    const Clock& clock_;
    mutable std::mutex mutex_;
    TimePoint last_;
    std::array<double, kCpuCount> user_{}, system_{}, idle_{}, nice_{};
    std::array<std::optional<double>, kCpuCount> pinned_{};
    std::optional<VMStatistics64> vm_;
    KernReturn processorResult_ = kKernSuccess;
    KernReturn vmResult_ = kKernSuccess;
};

}  // namespace vtl::sim
