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
//
// While the memory samples of the ticks come at least once a second, each due poll is taken
// along by one of them (takeDuePoll) and read in its worker job; the own timer then waits one
// leeway past the due time and never fires. It polls on its own again once they stop.
class LinuxMemoryPressureSource final : public MemoryPressureSource {
  public:
    static constexpr Duration kPollInterval = std::chrono::seconds(2);
    // How long past the due time the own timer waits for a reader to take the poll along.
    static constexpr Duration kRideLeeway = std::chrono::seconds(1);

    // MemAvailable comes through `meminfo`, the process's shared reader of /proc/meminfo: a poll
    // takes the reading of the last tick when it is younger than half the poll interval.
    LinuxMemoryPressureSource(Runtime& rt, std::filesystem::path root = "/",
                              std::shared_ptr<LinuxMeminfo> meminfo = nullptr);
    Cancellable start(Handler handler) override;
    // The poll of the last start(), when due. Main thread only.
    std::unique_ptr<Poll> takeDuePoll() override;

    // The level from the pressure file's text and the memory figures (either may be absent), as
    // one event bit.
    static Event classify(std::optional<std::string_view> psi, const std::optional<LinuxMeminfo::Values>& meminfo);

  private:
    Runtime& rt_;
    std::filesystem::path psiPath_;
    std::shared_ptr<LinuxMeminfo> meminfo_;
    // The poll state of the last start() (its type is the implementation's own).
    std::weak_ptr<void> running_;
};

}  // namespace vtl
