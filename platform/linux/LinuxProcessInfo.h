#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/ProcessInfo.h"

namespace vtl {

// Processes from /proc under a root folder (tests point it at a fixture tree). Per process it
// opens and reads `stat` once (name, CPU time, nice, threads, start time, resident size) and
// takes the effective uid from the owner of the process's folder, which procfs sets to it even
// for a process that is not dumpable (only the files inside then show root); a tree that is
// not procfs gives the uid through `status`. The `exe` link is read only where the kernel lets
// this user (its own processes; every process for root), and once per executable image: again
// only when the process's start time or code range changes (an exec keeps pid and start time
// but maps a new image). On procfs each process's folder (as an O_PATH descriptor) and its
// `stat` stay open between passes, up to half the descriptors this process may have (for all
// its readers together): the owner
// then comes from the kept folder without a path lookup, and procfs answers it as it is now.
// `comm` and `statm` would only repeat what `stat` holds. The kernel keeps only the first 15
// bytes of a name: such a name is completed from the base name of the command line's program,
// else of the executable, when that starts with it; once per image, like the executable.
// Priorities are set on the real kernel, one thread at a time.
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
    // but NUL in its name. `codeRange`, when given, gets the start and end of the code segment
    // (zeros when the line stops before them).
    static bool parseStat(std::string_view text, std::uint64_t pageSize, Record& record,
                          std::pair<std::uint64_t, std::uint64_t>* codeRange = nullptr);
    // The effective uid of a `status` text.
    static std::optional<std::uint32_t> parseEffectiveUid(std::string_view text);
    // The target of an `exe` link without the " (deleted)" the kernel adds once the file is gone.
    static std::string_view withoutDeletedMark(std::string_view target);
    // The name the kernel keeps is cut at this many bytes.
    static constexpr std::size_t kCutNameLength = 15;
    // The full program name for a name `cut` by the kernel: the base name of the command
    // line's first word (`cmdline`, NUL-separated) or else of `executable`, the first that
    // starts with `cut`; `cut` itself when neither does.
    static std::string fullName(std::string_view cut, std::string_view cmdline,
                                const std::optional<std::string>& executable);

  private:
    // What is kept of one process between passes.
    struct Known {
        // Its `stat`, kept open on procfs while the budget allows: read again from the start,
        // it answers ESRCH once the process is gone, never for a later one with the same pid.
        int statFd = -1;
        // Its folder, kept with `stat` (both or neither), opened first, so that both belong to
        // one process.
        int dirFd = -1;
        // The executable of the image last read, by start time and code range.
        bool hasExecutable = false;
        std::uint64_t startTime = 0;
        std::pair<std::uint64_t, std::uint64_t> codeRange;
        std::optional<std::string> executable;
        // The full name completed for a cut one, for this name and image.
        bool hasFullName = false;
        std::string cutName;
        std::string fullName;
        std::uint64_t nameStartTime = 0;
        std::pair<std::uint64_t, std::uint64_t> nameCodeRange;
        std::uint64_t pass = 0;  // the last pass that read the process
    };

    // The /proc folder, opened on first use; -1 while it cannot be opened.
    int procFd();
    void forget(Known& known);
    // The executable's path into `record`, read again only for a new image.
    void readExecutable(Known& known, int dir, std::int32_t pid, const std::pair<std::uint64_t, std::uint64_t>& codeRange,
                        Record& record);

    std::filesystem::path procPath_;
    std::atomic<int> procFd_{-1};
    std::atomic<bool> isProcfs_{false};
    // Guards `known_` and every descriptor in it; held while one process is read.
    std::mutex knownMutex_;
    std::unordered_map<std::int32_t, Known> known_;
    std::uint64_t pass_ = 0;
    // Half the descriptors this process may open, for all its readers together: the rest stay
    // for everything else.
    std::size_t descriptorBudget_;
    std::uint32_t ownUid_;
    bool readsEveryPath_;
    long ticksPerSecond_;
    std::uint64_t pageSize_;
};

}  // namespace vtl
