#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/MemoryPressureSource.h"
#include "platform/Runtime.h"
#include "platform/linux/LinuxMeminfo.h"

namespace vtl {

// Memory pressure from the kernel's pressure-stall averages (/proc/pressure/memory), polled
// every two seconds on a worker (triggers need privileges before kernel 6.5), together with
// the headroom that MemAvailable leaves. Where the pressure file is absent, MemAvailable
// alone decides. Level changes are delivered on the main executor.
class LinuxMemoryPressureSource final : public MemoryPressureSource {
  public:
    static constexpr Duration kPollInterval = std::chrono::seconds(2);

    // MemAvailable comes through `meminfo`, the process's shared reader of /proc/meminfo: a poll
    // takes the reading of the last tick when it is younger than half the poll interval.
    LinuxMemoryPressureSource(Runtime& rt, std::filesystem::path root = "/",
                              std::shared_ptr<LinuxMeminfo> meminfo = nullptr);
    Cancellable start(Handler handler) override;

    // The level from the pressure file's text and the memory figures (either may be absent), as
    // one event bit.
    static Event classify(std::optional<std::string_view> psi, const std::optional<LinuxMeminfo::Values>& meminfo);

  private:
    Runtime& rt_;
    std::filesystem::path psiPath_;
    std::shared_ptr<LinuxMeminfo> meminfo_;
};

}  // namespace vtl
