#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/ProcessInfo.h"

namespace vtl {

// Processes from /proc under a root folder (tests point it at a fixture tree). Per process it
// opens and reads `stat` (name, CPU time, nice, threads, start time, resident size) and
// `status` (effective uid) once each, and reads the `exe` link only where the kernel lets this
// user (its own processes; every process for root). `comm` and `statm` would only repeat what
// `stat` holds. Priorities are set on the real kernel, one thread at a time.
class LinuxProcessInfo final : public ProcessInfo {
  public:
    explicit LinuxProcessInfo(const std::filesystem::path& root = "/");
    // `ownUid` is whose executables may be read; `readsEveryPath` as for root.
    LinuxProcessInfo(const std::filesystem::path& root, std::uint32_t ownUid, bool readsEveryPath);
    ~LinuxProcessInfo() override;
    LinuxProcessInfo(const LinuxProcessInfo&) = delete;
    LinuxProcessInfo& operator=(const LinuxProcessInfo&) = delete;

    long clockTicksPerSecond() const override { return ticksPerSecond_; }
    bool processIds(std::vector<std::int32_t>& out) override;
    Record read(std::int32_t pid) override;
    std::optional<std::vector<std::int32_t>> threadIds(std::int32_t pid) override;
    int setThreadNice(std::int32_t tid, int nice) override;

    // The fields of a `stat` line into `record` (name, CPU ticks, nice, threads, start time,
    // resident pages of `pageSize` bytes); false when the line is malformed, leaving `record`
    // unchanged. The name runs from the first '(' to the last ')': a process may put anything
    // but NUL in its name.
    static bool parseStat(std::string_view text, std::uint64_t pageSize, Record& record);
    // The effective uid of a `status` text.
    static std::optional<std::uint32_t> parseEffectiveUid(std::string_view text);
    // The target of an `exe` link without the " (deleted)" the kernel adds once the file is gone.
    static std::string_view withoutDeletedMark(std::string_view target);

  private:
    // The /proc folder, opened on first use; -1 while it cannot be opened.
    int procFd();

    std::filesystem::path procPath_;
    std::atomic<int> procFd_{-1};
    std::uint32_t ownUid_;
    bool readsEveryPath_;
    long ticksPerSecond_;
    std::uint64_t pageSize_;
};

}  // namespace vtl
