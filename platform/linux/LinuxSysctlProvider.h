#pragma once
#include <filesystem>
#include <memory>

#include "platform/SysctlProvider.h"
#include "platform/linux/LinuxMeminfo.h"

namespace vtl {

// Mac sysctl names answered from /proc, /sys, DMI and uname under `root`.
// Performance level 0 is the big cores (Intel cpu_core, the highest ARM cpu_capacity),
// level 1 the small ones; a uniform CPU has one level. Levels and CPU counts cover the
// online CPUs only.
class LinuxSysctlProvider final : public SysctlProvider {
  public:
    // The memory size and the swap figure come from /proc/meminfo through `meminfo`, the
    // process's shared reader; without one the file is read on every lookup.
    explicit LinuxSysctlProvider(std::filesystem::path root = "/", std::shared_ptr<LinuxMeminfo> meminfo = nullptr);
    std::optional<SysctlValue> lookup(std::string_view name) const override;

    // The CPU numbers of each performance level, level 0 first, each ascending. Empty when no
    // CPU is known.
    std::vector<std::vector<int>> performanceLevels() const;
    std::string machine() const;  // "x86_64", "aarch64", ...

  private:
    std::optional<std::int64_t> maxFrequencyHz(const std::vector<int>& cpus) const;
    std::vector<int> onlineCpus() const;  // ascending

    std::filesystem::path root_;
    std::shared_ptr<LinuxMeminfo> meminfo_;
};

}  // namespace vtl
