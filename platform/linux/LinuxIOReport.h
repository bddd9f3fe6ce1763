#pragma once
// Performance-state residencies from cpufreq: one channel per policy that keeps statistics
// (`stats/time_in_state`), named "PCPU<n>" or "ECPU<n>" by the performance level of its CPUs,
// with one state per frequency in ascending order (as the DVFS steps are listed) and the time
// spent at it as the residency. Without cpufreq statistics there is no subscription; the
// current clocks then come from each CPU's scaling_cur_freq.
#include <filesystem>

#include "platform/IOReport.h"

namespace vtl {

class LinuxIOReport final : public IOReport {
  public:
    explicit LinuxIOReport(std::filesystem::path root) : root_(std::move(root)) {}
    std::unique_ptr<Subscription> subscribe(std::string_view group, std::string_view subgroup) override;
    std::unique_ptr<CurrentClocks> currentClocks() override;

  private:
    std::filesystem::path root_;
};

}  // namespace vtl
