#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtl {

struct ProcessSnapshot {
    // Where the operating system keeps its own programs: processes started from there, or with
    // one of the listed names, are the system's and their priority is left alone.
    struct SystemLocations {
        std::vector<std::string_view> pathPrefixes;
        std::vector<std::string_view> processNames;

        // User programs on Linux live in /usr/bin too, so only the daemons' folders count.
        static const SystemLocations& forLinux();
        static const SystemLocations& forMac();
    };

    std::int32_t pid = 0;
    std::string name;
    std::optional<std::string> executablePath{};
    std::uint32_t uid = 0;
    double cpuPercent = 0;  // fraction of one core; may exceed 1
    std::uint64_t residentMemoryBytes = 0;
    int threadCount = 0;
    std::int32_t nice = 0;
    // When the process started (clock ticks after boot): with the pid it tells this process
    // from a later one that got the same pid. Absent when it could not be read.
    std::optional<std::uint64_t> startTime{};
    // A thread of the kernel, no program: never a hog, a top consumer or a cleanup suggestion.
    bool isKernelThread = false;

    bool operator==(const ProcessSnapshot&) const = default;

    std::int32_t id() const { return pid; }

    // Whether the user may change this process's priority: their own process, pid 100 or
    // above, with a known executable outside the system's locations and not a system name.
    bool isModifiable(std::uint32_t ownUid, const SystemLocations& system) const;
    // The same for the running application's user, with this platform's locations.
    bool isModifiable() const;
};

}  // namespace vtl
