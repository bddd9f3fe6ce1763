#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/MemoryPressureSource.h"
#include "platform/Runtime.h"

namespace vtl {

// Memory pressure from the kernel's pressure-stall averages (/proc/pressure/memory), polled
// every two seconds on the main loop (triggers need privileges before kernel 6.5), together with
// the headroom that MemAvailable leaves. Where the pressure file is absent, MemAvailable
// alone decides. Level changes are delivered on the main executor.
class LinuxMemoryPressureSource final : public MemoryPressureSource {
  public:
    static constexpr Duration kPollInterval = std::chrono::seconds(2);

    LinuxMemoryPressureSource(Runtime& rt, std::filesystem::path root = "/");
    Cancellable start(Handler handler) override;

    // The level from the two files' texts (either may be absent), as one event bit.
    static Event classify(std::optional<std::string_view> psi, std::optional<std::string_view> meminfo);

  private:
    Executor& main_;
    std::filesystem::path psiPath_;
    std::filesystem::path meminfoPath_;
};

}  // namespace vtl
