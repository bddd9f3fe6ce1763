#pragma once
#include <filesystem>

#include "platform/SysctlProvider.h"

namespace vtl {

// Mac sysctl names answered from /proc, /sys, DMI and uname under `root`.
// Performance level 0 is the big cores (Intel cpu_core, the highest ARM cpu_capacity),
// level 1 the small ones; a uniform CPU has one level. Levels and CPU counts cover the
// online CPUs only.
class LinuxSysctlProvider final : public SysctlProvider {
  public:
    explicit LinuxSysctlProvider(std::filesystem::path root = "/") : root_(std::move(root)) {}
    std::optional<SysctlValue> lookup(std::string_view name) const override;

    // The CPU numbers of each performance level, level 0 first, each ascending. Empty when no
    // CPU is known.
    std::vector<std::vector<int>> performanceLevels() const;
    std::string machine() const;  // "x86_64", "aarch64", ...

  private:
    std::optional<std::int64_t> maxFrequencyHz(const std::vector<int>& cpus) const;
    std::vector<int> onlineCpus() const;  // ascending

    std::filesystem::path root_;
};

}  // namespace vtl
