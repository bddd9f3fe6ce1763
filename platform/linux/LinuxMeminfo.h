#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/Clock.h"
#include "platform/linux/ProcFile.h"

namespace vtl {

// /proc/meminfo for all its readers in the process: the host statistics (the memory engine,
// on a worker), the swap figure of the sysctl table and the pressure poll. A reading younger
// than the age a caller accepts is handed out again, so one tick reads the file once however
// many of them ask. Safe from any thread.
class LinuxMeminfo {
  public:
    // Readings this young belong to the same tick (the fastest pace is one tick per 0.5 s).
    static constexpr Duration kSameTick = std::chrono::milliseconds(250);

    // The fields the readers use, in kB.
    struct Values {
        std::optional<std::uint64_t> memTotal, memFree, memAvailable, unevictable, kernelStack, pageTables, sUnreclaim,
            zswap, swapTotal, swapFree;
        bool operator==(const Values&) const = default;
    };

    // Without a clock every read goes to the file.
    explicit LinuxMeminfo(std::filesystem::path path, const Clock* clock = nullptr);

    // The values read at most `maxAge` ago, else read now; nothing when the file cannot be read.
    std::optional<Values> read(Duration maxAge = kSameTick);
    // The values read now. The first reader of a tick reads fresh, so a clock that stands
    // still (as in tests) never freezes the figures; the readers after it share its reading.
    std::optional<Values> readFresh();
    static Values parse(std::string_view text);
    // How many times the file has been read.
    std::size_t fileReads() const;
    const std::filesystem::path& path() const { return file_.path(); }
    // Why the last read failed; empty after one that worked.
    std::string failure() const;

  private:
    std::optional<Values> readFileLocked(TimePoint now);

    const Clock* clock_;
    mutable std::mutex mutex_;
    ProcFile file_;
    std::optional<Values> last_;
    TimePoint readAt_{};
    std::size_t fileReads_ = 0;
};

}  // namespace vtl
